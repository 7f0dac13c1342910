// Object reads, writes, watch lists and waveform operations: page calls
// turned into drive commands on the session's level queues, or into calls of
// the session's waveform captures.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "serialx/util/secret_od.h"
#include "tunivo/app.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/uart/cmd.h"
#include "tunivo/uart/session.h"
#include "tunivo/uart/wave_control.h"
#include "utilx/json.h"
#include "utilx/settings.h"
#include "utilx/task_group.h"

namespace tunivo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace lg = utilx::logx;

constexpr uart::CMDLevel kWriteLevel = 1;
constexpr uart::CMDLevel kReadLevel = 2;
constexpr const char* kWaveUnavailable = "waveform capture is not available";
// Reads of a batch follow one another at once, also while the device streams
// a continuous capture; the question is kept so the pause can be tuned.
constexpr milliseconds kStreamReadPause{0};

const utilx::Error ErrNoIx = utilx::Error::New("no ix");

std::shared_ptr<uart::UART> session() { return uart::Instance(); }

int64_t msSince(Clock::time_point t) { return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count(); }

std::string hexList(const std::vector<uint32_t>& ods) {
  std::vector<std::string> t;
  t.reserve(ods.size());
  for (auto od : ods) t.push_back(fmt::format("{:X}", od));
  return fmt::format("[{}]", fmt::join(t, " "));
}

std::string intList(const std::vector<int>& v) { return fmt::format("[{}]", fmt::join(v, " ")); }

Json ackJson(const std::optional<ACK>& a) { return a ? ackx::ToJson(*a) : Json(nullptr); }

// Six letters; a key is never handed out twice in a process, since the page
// tells batch operations apart by their events' names.
std::string newRequestKey() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  static std::set<std::string> used;
  std::lock_guard lk(mu);
  std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
  for (;;) {
    std::string k(6, ' ');
    for (auto& c : k) c = kLetters[pick(rng)];
    if (used.insert(k).second) return k;
  }
}

template <class T>
void dedup(std::vector<T>& v) {
  std::set<T> seen;
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& x : v)
    if (seen.insert(x).second) out.push_back(x);
  v = std::move(out);
}

// One read through the session at the read level, bounded: the command stays
// queued after the bound and its late reply is dropped with the queue.
std::optional<ACK> loadOdVal(const std::shared_ptr<uart::UART>& u, int mcID, uint32_t od) {
  if (!u) return std::nullopt;
  uart::AckChan ack(1);
  u->RunCMD(kReadLevel, std::make_shared<uart::RCmd>(mcID, od, ack));
  auto a = ack.RecvFor(utilx::GetSettings().ReadReplyBound);
  if (!a) return ACK::Fail("NG_TIMEOUT");
  return std::move(*a);
}

bool streamActive(const std::shared_ptr<uart::UART>& u, int mcID) {
  auto wc = std::dynamic_pointer_cast<uart::WaveControl>(u);
  return wc && wc->IsContinuousWaveingStreamActive(mcID);
}

// ---- dependency walk

struct RelyODs {
  std::vector<uint32_t> L, R;
};

utilx::Result<uint32_t> parseHexOD(std::string_view text) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || p != text.data() + text.size())
    return utilx::Fail(utilx::Error::New(fmt::format("invalid OD key \"{}\"", text)));
  return v;
}

// path holds the objects being walked, so rows that depend on one another in
// a circle end the walk instead of recursing without end.
utilx::Result<RelyODs> walkRely(lg::Logger& log, const datx::DatXLS& dat, uint32_t od, std::vector<uint32_t>& path) {
  auto row = dat.GetIX(od);
  if (!row) return utilx::Fail(ErrNoIx);
  RelyODs out;
  path.push_back(od);
  utilx::Error failed;
  for (const auto& text : row->UsingDepODs) {
    if (text.empty()) continue;
    auto dep = parseHexOD(text);
    if (!dep) {
      log.Error("[APP] getRelyROD", lg::Args("relyOD", text, "err", dep.error()));
      failed = dep.error();
      break;
    }
    auto depRow = dat.GetIX(*dep);
    if (!depRow) {
      failed = ErrNoIx;
      break;
    }
    if (depRow->L) {
      out.L.push_back(*dep);
    } else if (depRow->R) {
      out.R.push_back(*dep);
    }
    if (std::find(path.begin(), path.end(), *dep) != path.end()) continue;
    auto inner = walkRely(log, dat, *dep, path);
    if (!inner) {
      log.Error("[APP] getRelyROD", lg::Args("relyOD", text, "err", inner.error()));
      continue;
    }
    out.L.insert(out.L.end(), inner->L.begin(), inner->L.end());
    out.R.insert(out.R.end(), inner->R.begin(), inner->R.end());
  }
  path.pop_back();
  if (failed) return utilx::Fail(failed);
  dedup(out.L);
  dedup(out.R);
  return out;
}

utilx::Result<RelyODs> getRelyRODs(lg::Logger& log, const std::shared_ptr<uart::UART>& u, int mcID, uint32_t od) {
  if (!u) return RelyODs{};
  auto name = u->GetUsingDat(mcID);
  if (!name) {
    log.Error("[APP] getRelyROD GetUsingDat fail", lg::Args("mcID", mcID, "err", name.error()));
    return utilx::Fail(name.error());
  }
  auto dat = datx::GetDatXLS(*name);
  if (!dat) return utilx::Fail(dat.error());
  std::vector<uint32_t> path;
  return walkRely(log, **dat, od, path);
}

// ---- batch tasks

// The batch tasks of one application object. They end when the application
// context is cancelled or when the object stops them; the group joins them.
struct CmdTasks {
  CmdTasks() { std::tie(stop, cancel) = utilx::WithCancel(utilx::Context::Background()); }
  ~CmdTasks() { Stop(); }
  void Stop() {
    cancel();
    group.Wait();
  }
  utilx::Context stop;
  utilx::CancelFunc cancel;
  utilx::TaskGroup group;
};

struct TaskRegistry {
  std::mutex mu;
  std::map<const App*, std::shared_ptr<CmdTasks>> byApp;
  ~TaskRegistry() {
    std::map<const App*, std::shared_ptr<CmdTasks>> all;
    {
      std::lock_guard lk(mu);
      all.swap(byApp);
    }
    for (auto& [app, t] : all) t->Stop();
  }
};

TaskRegistry& registry() {
  static TaskRegistry r;
  return r;
}

std::shared_ptr<CmdTasks> tasksOf(const App* app) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  auto& t = r.byApp[app];
  if (!t) t = std::make_shared<CmdTasks>();
  return t;
}

// What a batch task uses, held by the task itself.
struct BatchEnv {
  std::shared_ptr<lg::Logger> log;
  shell::Bridge* bridge = nullptr;  // outlives the application object
  std::string key;
  Clock::time_point called;
  utilx::Context ctx;
  utilx::CancelFunc cancel;
  // The "leave_<key>" wait, in place before the page learns the key.
  std::shared_ptr<shell::EventWait> leave;

  template <class... A>
  void Emit(const std::string& name, A&&... values) {
    if (bridge) bridge->Emit(name + key, std::forward<A>(values)...);
  }
  // Cancels the task on "leave_<key>"; the wait goes with the returned
  // handle, so a finished batch leaves no listener behind.
  shell::EventWait AwaitLeave(const char* msg) {
    if (!bridge) return {};
    return bridge->Once("leave_" + key, [log = log, cancel = cancel, key = key, msg](const Json&) {
      log->Info(msg, lg::Args("key", key));
      cancel();
    });
  }
  // The tail: the end comes no sooner than this after the last progress, so
  // the page has subscribed to the end event before it is sent.
  void Tail(Clock::time_point progress, milliseconds tail) const {
    auto t = milliseconds(msSince(progress));
    if (t < tail) (void)ctx.WaitFor(tail - t);
  }
};

// The page learns the request key from the call's answer and only then
// listens for the batch's events by it, so the task starts once that answer
// has gone to the page: its first event can never overtake the key.
template <class F>
void startBatch(const App* app, BatchEnv env, const utilx::Context& appCtx, const char* leaveMsg, F body) {
  auto tasks = tasksOf(app);
  std::tie(env.ctx, env.cancel) = utilx::WithCancel(appCtx);
  env.leave = std::make_shared<shell::EventWait>(env.AwaitLeave(leaveMsg));
  uint64_t stopID = tasks->stop.AddListener(env.cancel);
  shell::Bridge::AfterReply([tasks, stopID, env = std::move(env), body = std::move(body)]() mutable {
    tasks->group.Go([tasks, stopID, env = std::move(env), body = std::move(body)]() mutable {
      try {
        body(env);
      } catch (const std::exception& e) {
        // A value read from a drive must never end the program.
        env.log->Error("[APP] batch task failed", lg::Args("err", std::string(e.what())));
      }
      env.leave->Cancel();
      env.cancel();
      tasks->stop.RemoveListener(stopID);
    });
  });
}

void batchRead(BatchEnv& env, const std::vector<std::pair<int, uint32_t>>& list, bool notify) {
  const auto throttle = utilx::GetSettings().BatchProgressThrottle;
  const auto tail = utilx::GetSettings().BatchTail;
  std::map<uint32_t, Json> results;
  auto progress = Clock::now();
  for (size_t i = 0; i < list.size(); ++i) {
    if (env.ctx.Done()) break;
    auto [mcID, od] = list[i];
    auto u = session();
    auto reply = loadOdVal(u, mcID, od);
    Json j = ackJson(reply);
    results[od] = j;
    if (i + 1 < list.size() && streamActive(u, mcID) && kStreamReadPause.count() > 0)
      (void)utilx::SleepCtx(env.ctx, kStreamReadPause);
    if (notify && Clock::now() - progress > throttle) {
      env.Emit("load_", list.size(), i + 1, j);
      progress = Clock::now();
    }
  }
  env.Tail(progress, tail);
  env.leave->Cancel();
  env.log->Info("loadOdsIv end called", lg::Args("key", env.key, "cost", msSince(env.called)));
  Json m = Json::object();
  for (const auto& [od, a] : results) m[std::to_string(od)] = a;
  env.Emit("load_end_", m);
}

void batchWrite(BatchEnv& env, int mcID, const std::vector<std::shared_ptr<uart::WCmd>>& cmds) {
  const auto tail = utilx::GetSettings().BatchTail;
  std::map<uint32_t, ACK> results;
  auto progress = Clock::now();
  auto u = session();
  bool allOK = false;
  if (u) {
    auto abortFrom = [&](size_t from) {
      for (size_t i = from; i < cmds.size(); ++i) cmds[i]->Abort();
    };
    // All writes are queued before the first reply is collected, so the
    // session works through them at its own pace.
    size_t queued = 0;
    for (; queued < cmds.size(); ++queued) {
      auto& c = cmds[queued];
      if (c->McID == 0) c->McID = mcID;
      if (env.ctx.Done()) {
        abortFrom(0);
        break;
      }
      c->Ack = uart::AckChan(1);
      c->ForbidReload = true;
      u->RunCMD(kWriteLevel, c);
    }
    for (size_t i = 0; i < queued; ++i) {
      auto& c = cmds[i];
      auto reply = c->Ack.Recv(env.ctx);
      if (!reply) {
        abortFrom(i);
        break;
      }
      reply->Od = c->OD;
      results[c->OD] = *reply;
      env.Emit("w_", cmds.size(), i + 1, *reply);
      progress = Clock::now();
    }
    allOK = std::all_of(cmds.begin(), cmds.end(), [&](const auto& c) {
      auto it = results.find(c->OD);
      return it != results.end() && it->second.OK;
    });
  }
  env.Tail(progress, tail);
  env.leave->Cancel();
  env.log->Info("BatchWriteODVal end called", lg::Args("key", env.key, "cost", msSince(env.called), "ok", allOK));
  env.Emit("w_end_", allOK);
}

}  // namespace

// ---- single read and write

std::optional<ACK> App::GetOdVal(int mcID, uint32_t od) {
  log_->Info("[APP] load  iv", lg::Args("mcId", mcID, "od", hexList({od})));
  return loadOdVal(session(), mcID, od);
}

std::optional<ACK> App::WriteODVal(int mcID, uint32_t od, const Json& iv) {
  const std::string hexOD = fmt::format("{:X}", od);
  if (iv.is_null()) {
    log_->Error("[APP] WriteODVal iv is nil", lg::Args("mcId", mcID, "hexOD", hexOD));
    return ACK::Ok(nullptr);
  }
  const std::string shown = serialx::util::IsSecretOD(od) ? std::string(serialx::util::kRedacted) : utilx::DumpJson(iv);
  log_->Info("[APP] WriteODIv", lg::Args("mcId", mcID, "hexOD", hexOD, "iv", shown));
  auto u = session();
  if (!u) return std::nullopt;
  // The session answers every queued write (its outcome, an error text,
  // "DISCONNECTED" or "ABORTED"), so only the program's end cuts the wait.
  auto a = u->RunCMDAndWait(kWriteLevel, std::make_shared<uart::WCmd>(mcID, od, iv, uart::AckChan(1), false), ctx_);
  if (!a) return ACK::Fail(a.error().Text());
  return std::move(*a);
}

// ---- batch read and write

ACK App::GetOdsVal(const std::vector<int>& mcIDs, const std::vector<uint32_t>& ods, bool notify) {
  log_->Info("[APP] load  ivs", lg::Args("mcids", intList(mcIDs), "len", ods.size()));
  std::vector<std::pair<int, uint32_t>> list;
  for (int id : mcIDs)
    for (uint32_t od : ods) list.emplace_back(id, od);
  BatchEnv env{log_, bridge_, newRequestKey(), Clock::now(), {}, {}, {}};
  log_->Info("loadOdsIv start", lg::Args("key", env.key));
  std::string key = env.key;
  startBatch(this, std::move(env), ctx_, "loadOdsIv cancel called",
             [list = std::move(list), notify](BatchEnv& e) { batchRead(e, list, notify); });
  return ACK::Ok(key);
}

ACK App::BatchWriteODVal(int mcID, const Json& cmds) {
  auto parsed = uart::ParseWCmds(cmds.is_null() ? Json::array() : cmds);
  if (!parsed) return ACK::Fail(parsed.error().Text());
  BatchEnv env{log_, bridge_, newRequestKey(), Clock::now(), {}, {}, {}};
  std::string key = env.key;
  startBatch(this, std::move(env), ctx_, "BatchWriteODVal cancel called",
             [mcID, list = std::move(*parsed)](BatchEnv& e) { batchWrite(e, mcID, list); });
  return ACK::Ok(key);
}

void App::StopCmdTasks() {
  std::shared_ptr<CmdTasks> t;
  {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    if (auto it = r.byApp.find(this); it != r.byApp.end()) {
      t = std::move(it->second);
      r.byApp.erase(it);
    }
  }
  if (t) t->Stop();
}

// ---- watch lists

void App::WatchODs(const std::string& key, int w, const std::vector<int>& mcIDs, const std::vector<uint32_t>& ods) {
  auto u = session();
  if (!u || ods.empty()) return;
  std::vector<uart::CMDPtr> cmds;
  for (int id : mcIDs) {
    std::vector<uint32_t> watch;
    for (uint32_t od : ods) {
      auto rely = getRelyRODs(*log_, u, id, od);
      if (!rely) {
        log_->Error("[APP] getRelyRODS", lg::Args("od", od, "err", rely.error()));
        continue;
      }
      watch.insert(watch.end(), rely->L.begin(), rely->L.end());
      watch.push_back(od);
    }
    dedup(watch);
    for (uint32_t od : watch) cmds.push_back(std::make_shared<uart::RCmd>(id, od, uart::AckChan{}, true));
  }
  if (cmds.empty()) return;
  log_->Info("[APP] Join Watch Ods", lg::Args("k", key, "w", w, "mcIds", intList(mcIDs), "ods", hexList(ods)));
  u->WatchODs(key, w, std::move(cmds));
}

void App::LeaveWatch(const std::string& key) {
  log_->Info("[APP] leave Watch Ods", lg::Args("k", key));
  if (auto u = session()) u->LeaveWatch(key);
}

// ---- waveforms

namespace {

template <class F>
std::optional<ACK> waveOp(F fn) {
  auto u = session();
  if (!u) return std::nullopt;
  auto wc = std::dynamic_pointer_cast<uart::WaveControl>(u);
  if (!wc) return ACK::Fail(kWaveUnavailable);
  utilx::Status st = fn(*wc);
  if (!st) return ACK::Fail(st.error().Text());
  return ACK::Ok(nullptr);
}

}  // namespace

std::optional<ACK> App::TakeWave(int mcID, int samplingCount, bool retry) {
  log_->Info("[APP] TakeWave", lg::Args("mcId", mcID, "samplingCount", samplingCount, "retry", retry));
  return waveOp([&](uart::WaveControl& wc) {
    wc.StartTakeWave(mcID, samplingCount, retry);
    return utilx::Ok();
  });
}

std::optional<ACK> App::StopTakeWave(int mcID) {
  log_->Info("[APP] StopTakeWave", lg::Args("mcId", mcID));
  return waveOp([&](uart::WaveControl& wc) {
    wc.StopTakeWave(mcID);
    return utilx::Ok();
  });
}

std::optional<ACK> App::SetTakeWave(int mcID, int count) {
  log_->Info("[APP] SetTakeWave", lg::Args("mcId", mcID, "count", count));
  return waveOp([&](uart::WaveControl& wc) {
    wc.SetTakeWave(mcID, count);
    return utilx::Ok();
  });
}

std::optional<ACK> App::StartWaveing(int mcID) {
  log_->Info("[APP] StartWaveing", lg::Args("mcId", mcID));
  return waveOp([&](uart::WaveControl& wc) { return wc.StartWaveing(mcID); });
}

std::optional<ACK> App::StopWaveing(int mcID) {
  log_->Info("[APP] StopWaveing", lg::Args("mcId", mcID));
  return waveOp([&](uart::WaveControl& wc) { return wc.StopWaveing(mcID); });
}

// ---- polling read

ACK App::ExpectODVal(int mcID, uint32_t od, int64_t expect, int seconds) {
  const std::string hexOD = fmt::format("{:X}", od);
  log_->Info("[APP] ExpectODVal", lg::Args("no", mcID, "hexOD", hexOD, "expectVal", expect));
  if (seconds < 2) seconds = 2;
  const auto period = utilx::GetSettings().ExpectPollEvery;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  // A ticker that keeps at most one pending tick: after a read longer than
  // the period the next poll starts at once.
  auto tick = start + period;
  while (Clock::now() <= deadline && !ctx_.Done()) {
    log_->Info("[APP] ExpectODVal", lg::Args("no", mcID, "hexOD", hexOD, "expectVal", expect, "timeout", seconds));
    auto a = loadOdVal(session(), mcID, od);
    if (a && a->DATA.is_number_integer()) {
      const Json& d = a->DATA;
      bool match = d.is_number_unsigned() ? expect >= 0 && d.get<uint64_t>() == static_cast<uint64_t>(expect)
                                          : d.get<int64_t>() == expect;
      if (match) return ACK::Ok(d);
    }
    auto now = Clock::now();
    if (now < tick) {
      (void)ctx_.WaitUntil(tick);
      now = Clock::now();
    }
    while (tick <= now) tick += period;
  }
  return ACK::Fail("timeout");
}

// ---- registration

void App::bindCmd(shell::Bridge& b) {
  b.Register("GetOdVal", [this](int mcID, uint32_t od) { return GetOdVal(mcID, od); });
  b.Register("GetOdsVal", [this](std::vector<int> mcIDs, std::vector<uint32_t> ods, bool notify) {
    return GetOdsVal(mcIDs, ods, notify);
  });
  b.Register("WriteODVal", [this](int mcID, uint32_t od, Json iv) { return WriteODVal(mcID, od, iv); });
  b.Register("BatchWriteODVal", [this](int mcID, Json cmds) { return BatchWriteODVal(mcID, cmds); });
  b.Register("WatchODs", [this](std::string key, int w, std::vector<int> mcIDs, std::vector<uint32_t> ods) {
    WatchODs(key, w, mcIDs, ods);
  });
  b.Register("LeaveWatch", [this](std::string key) { LeaveWatch(key); });
  b.Register("TakeWave",
             [this](int mcID, int samplingCount, bool retry) { return TakeWave(mcID, samplingCount, retry); });
  b.Register("StopTakeWave", [this](int mcID) { return StopTakeWave(mcID); });
  b.Register("SetTakeWave", [this](int mcID, int count) { return SetTakeWave(mcID, count); });
  b.Register("StartWaveing", [this](int mcID) { return StartWaveing(mcID); });
  b.Register("StopWaveing", [this](int mcID) { return StopWaveing(mcID); });
  b.Register("ExpectODVal", [this](int mcID, uint32_t od, int64_t expect, int seconds) {
    return ExpectODVal(mcID, od, expect, seconds);
  });
}

}  // namespace tunivo
