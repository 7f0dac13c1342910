#include "tunivo/uart/session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "serialx/handler/errors.h"
#include "serialx/util/secret_od.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/datx/params/unit.h"
#include "tunivo/uart/quality.h"
#include "tunivo/uart/results.h"
#include "utilx/json.h"
#include "tunivo/uart/session_log.h"
#include "utilx/logx/logger.h"
#include "utilx/settings.h"

namespace tunivo::uart {

namespace {
// A value as the logs may show it: never the password object's.
std::string shownValue(uint32_t od, const Json& v) {
  return serialx::util::IsSecretOD(od) ? std::string(serialx::util::kRedacted) : utilx::DumpJson(v);
}
}  // namespace

using utilx::Fail;
using utilx::logx::Args;

const Error ErrNoNotFound = Error::New("NG_NO_NOT_FOUND");
const Error ErrMcIDNotFound = Error::New("NG_MCID_NOT_FOUND");
const Error ErrParamIsNil = Error::New("NG_PARAM_IS_NIL");
const Error ErrDTX = Error::New("NG_DTX");
const Error ErrRestart = Error::New("NG_RESTART");
const Error ErrRestartTimeout = Error::New("NG_RESTART_TIMEOUT");
const Error ErrNoIX = Error::New("NO_IX");
const Error ErrSessionNil = Error::New("session is nil");
const Error ErrWriteNotAllowed = Error::New("write not allowed");
const Error ErrNoResult = Error::New("no result returned");
const Error ErrClientClosed = Error::New("client closed");
const Error ErrParseValue = Error::New("invalid write value");

namespace {

const std::string kVisibleString = "Visible String";


const utilx::Settings& S() { return utilx::GetSettings(); }

std::string hexOD(uint32_t od) { return fmt::format("0x{:X}", od); }

// A reply or result record of an outcome.
ACK ackOf(const Json& value, const Error& err) {
  if (err) return ACK{false, err.Text(), value, nullptr};
  return ACK::Ok(value);
}

bool neverRetried(const Error& err) {
  const auto& t = err.Text();
  return t.rfind("0x", 0) == 0 || t == "NO_IX" || t.find("continuous wave sample period") != std::string::npos;
}

// "%v" of a write value.
std::string plainText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return utilx::DumpJson(v);
  if (v.is_number_float()) {
    double d = v.get<double>();
    std::string s = fmt::format("{}", d);
    if (s.find_first_of("eE") != std::string::npos && std::isfinite(d)) {
      s = fmt::format("{:.6f}", d);
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
  }
  if (v.is_null()) return "<nil>";
  return utilx::DumpJson(v);
}

// The integer an integer write sends: the number rounded up. Non-finite
// numbers and numbers outside 64 bits fail like text that is no number.
Result<int64_t> parseIntValue(const Json& v) {
  std::string text = plainText(v);
  double d = 0;
  if (v.is_number()) {
    d = v.get<double>();
  } else {
    const char* b = text.c_str();
    char* end = nullptr;
    errno = 0;
    d = std::strtod(b, &end);
    if (text.empty() || end != b + text.size() || std::isspace(static_cast<unsigned char>(text.front())))
      return Fail(utilx::Errorf("parsing \"%s\": %w", text, ErrParseValue));
  }
  if (!std::isfinite(d)) return Fail(utilx::Errorf("parsing \"%s\": %w", text, ErrParseValue));
  d = std::ceil(d);
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
    return Fail(utilx::Errorf("parsing \"%s\": value out of range: %w", text, ErrParseValue));
  return static_cast<int64_t>(d);
}

std::mutex gInstanceMu;
std::shared_ptr<Uart> gInstance;

}  // namespace

Json ToJson(const DatMap& m) {
  Json j = Json::object();
  for (const auto& [id, d] : m) j[std::to_string(id)] = Json{{"dat_name", d.DatName}, {"mc_no", d.McNo}};
  return j;
}

// ---- SessionClient ----

#define UART_NEED_OPEN(ret) \
  if (closed_.load(std::memory_order_acquire) || !c_) return ret

Result<int64_t> SessionClient::RInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->RInt(ctx, station, dt, od);
}
Result<int64_t> SessionClient::WInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od, int64_t v) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->WInt(ctx, station, dt, od, v);
}
Result<std::string> SessionClient::RTxt(const Context& ctx, int station, uint32_t od) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->RTxt(ctx, station, od);
}
Status SessionClient::WTxt(const Context& ctx, int station, uint32_t od, std::string_view text) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->WTxt(ctx, station, od, text);
}
std::vector<serialx::BulkReadResult> SessionClient::ReadInts(const Context& ctx, int station,
                                                             const std::vector<serialx::BulkReadItem>& items) {
  if (closed_.load(std::memory_order_acquire) || !c_) {
    std::vector<serialx::BulkReadResult> out;
    for (const auto& it : items) out.push_back({it.Address, 0, ErrClientClosed});
    return out;
  }
  return c_->ReadInts(ctx, station, items);
}
bool SessionClient::IsFD() const { return !closed_.load() && c_ && c_->IsFD(); }
std::string SessionClient::BusLoad() const { return c_ ? c_->BusLoad() : std::string(); }
Status SessionClient::Close() {
  if (closed_.exchange(true) || !c_) return utilx::Ok();
  return c_->Close();
}

serialx::handler::RestartResult SessionClient::Restart(const Context& ctx, int station, const serialx::DataType& dt) {
  if (closed_.load(std::memory_order_acquire) || !c_) return {0, 0, ErrClientClosed};
  return c_->Restart(ctx, station, dt);
}

// ---- instance ----

std::shared_ptr<Uart> Instance() {
  std::lock_guard lk(gInstanceMu);
  return gInstance;
}

Status New(const Context& appCtx, std::optional<ConnectParam> params, DatMap devs, SessionDeps deps) {
  if (auto old = Instance()) old->Close(true);
  lg().Debug("new uart client", Args("dats", utilx::DumpJson(ToJson(devs))));
  auto u = std::make_shared<Uart>(std::move(devs), std::move(deps));
  // Opened before it is published, so no caller meets it half made; it is
  // published whatever opening answers.
  Status st = u->Open(appCtx, std::move(params));
  {
    std::lock_guard lk(gInstanceMu);
    gInstance = u;
  }
  return st;
}

// ---- ResumeHandOver ----

bool Uart::ResumeHandOver::Wait(const Context& abort) {
  std::weak_ptr<State> weak = st_;
  uint64_t id = abort.AddListener([weak] {
    if (auto s = weak.lock()) {
      std::lock_guard lk(s->mu);
      s->cv.notify_all();
    }
  });
  bool got = false;
  {
    std::unique_lock lk(st_->mu);
    st_->waiting = true;
    st_->cv.notify_all();
    st_->cv.wait(lk, [&] { return st_->offered || abort.Done(); });
    got = st_->offered;
    st_->offered = false;
    st_->waiting = false;
  }
  abort.RemoveListener(id);
  return got;
}

bool Uart::ResumeHandOver::Offer(utilx::Duration bound, const std::function<void()>& onTaken) {
  std::unique_lock lk(st_->mu);
  if (!st_->cv.wait_for(lk, bound, [&] { return st_->waiting && !st_->offered; })) return false;
  st_->offered = true;
  st_->waiting = false;
  onTaken();
  st_->cv.notify_all();
  return true;
}

// ---- lifecycle ----

Uart::Uart(DatMap devs, SessionDeps deps) : deps_(std::move(deps)) {
  if (!deps_.getDat) deps_.getDat = [](std::string_view name) { return datx::GetDatXLS(name); };
  if (!deps_.newClient)
    deps_.newClient = [](const ConnectParam& p) -> Result<SessionClientPtr> {
      auto c = NewClient(p);
      if (!c) return Fail(c.error());
      return std::make_shared<SessionClient>(*c);
    };
  idDatMap_ = std::make_shared<const DatMap>(std::move(devs));
  pause_ = std::make_shared<PauseLatch>();
  auto [ctx, cancel] = utilx::WithCancel(Context::Background());
  abortCtx_ = ctx;
  abortCancel_ = cancel;
}

Uart::~Uart() {
  Abort();
  tasks_.Wait();
}

void Uart::Abort() {
  std::call_once(abortOnce_, [this] {
    aborted_.store(true, std::memory_order_release);
    abortCancel_();
  });
  poke();
  (void)watchWake_.TrySend(1);
}

Status Uart::Open(const Context& ctx, std::optional<ConnectParam> params) {
  appCtx_ = ctx;
  hasAppCtx_ = true;
  for (size_t i = 0; i < levelsCMD_.size(); ++i) levelsCMD_[i] = utilx::Chan<CMDPtr>(kLevelCapacity[i]);
  SetCfg(std::move(params));
  setLatch(std::make_shared<PauseLatch>());
  return serv();
}

Status Uart::serv() {
  ivs_.clear();
  tasks_.Go([this] { running(); });
  tasks_.Go([this] { watching(); });
  tasks_.Go([this] { debugging(); });
  tasks_.Go([this] { qualiting(); });
  tasks_.Go([this] { batchFlushingIVs(); });
  tasks_.Go([this] { batchFlushingWave(); });
  std::optional<ConnectParam> p;
  {
    std::lock_guard lk(paramsMu_);
    p = connectParams_;
  }
  if (!p) {
    lg().Warn("[UART] serv params is nil");
    state_.store(1);
    return utilx::Ok();
  }
  auto c = deps_.newClient(*p);
  lg().Info("[UART] serv", Args("params", utilx::DumpJson(ToJson(*p)), "err", c ? Error() : c.error()));
  if (!c) {
    state_.store(1);
    return Fail(c.error());
  }
  std::unique_lock lk(mut_);
  session_ = *c;
  ++clientGen_;
  state_.store(0);
  return utilx::Ok();
}

void Uart::SetCfg(std::optional<ConnectParam> params) {
  std::lock_guard lk(paramsMu_);
  connectParams_ = std::move(params);
}

std::shared_ptr<Uart::PauseLatch> Uart::latch() const {
  std::lock_guard lk(pauseMu_);
  return pause_;
}
void Uart::setLatch(std::shared_ptr<PauseLatch> l) {
  std::lock_guard lk(pauseMu_);
  pause_ = std::move(l);
}

void Uart::emit(const std::string& name, Json args) {
  if (hasAppCtx_ && deps_.events) deps_.events->Emit(name, std::move(args));
}

void Uart::broadAbort(bool v) {
  if (!hasAppCtx_) return;
  lg().Info("broad abord message to frontend", Args("abort", v));
  emit(kEventAbort, Json::array({v}));
}

SessionHold Uart::GetSession(bool exclusive) {
  if (exclusive) {
    std::unique_lock lk(mut_);
    auto c = session_;
    return SessionHold(std::move(lk), std::move(c));
  }
  std::shared_lock lk(mut_);
  auto c = session_;
  return SessionHold(std::move(lk), std::move(c));
}

std::shared_ptr<const DatMap> Uart::Devices() const {
  std::lock_guard lk(devsMu_);
  return idDatMap_;
}

Result<Dat> Uart::GetDat(int mcID) {
  auto m = Devices();
  auto it = m->find(mcID);
  if (it == m->end()) return Fail(ErrNoNotFound);
  return it->second;
}
Result<int> Uart::GetNo(int mcID) {
  auto d = GetDat(mcID);
  if (!d) return Fail(d.error());
  return d->McNo;
}
Result<std::string> Uart::GetUsingDat(int mcID) {
  auto d = GetDat(mcID);
  if (!d) return Fail(d.error());
  return d->DatName;
}

bool Uart::IsCONN() {
  std::shared_lock lk(mut_);
  return session_ && state_.load() == 0;
}

Status Uart::SetDats(DatMap devs) {
  for (const auto& [id, d] : devs) {
    lg().Info("[UART] SetDats load dat", Args("mcId", id, "dat", d.DatName, "no", d.McNo));
    if (auto r = loadDat(d.DatName); !r) {
      lg().Error("GetDatXLS", Args("err", r.error()));
      return Fail(r.error());
    }
  }
  {
    std::lock_guard lk(devsMu_);
    idDatMap_ = std::make_shared<const DatMap>(std::move(devs));
  }
  errorStreak_.store(0);
  return utilx::Ok();
}

Result<std::shared_ptr<datx::DatXLS>> Uart::loadDat(std::string_view name) { return deps_.getDat(name); }

std::map<int, size_t> Uart::LevelCounts() const {
  std::map<int, size_t> out;
  for (CMDLevel l : kLevels) out[l] = levelsCMD_[static_cast<size_t>(l)].Len();
  return out;
}

UART::StartResult Uart::Start(std::optional<std::vector<int>> mcIDs) {
  std::optional<ConnectParam> params;
  {
    std::lock_guard lk(paramsMu_);
    params = connectParams_;
  }
  if (IsCONN()) {
    lg().Warn("[UART] start ignore because is connected");
    return {params, {}, nullptr};
  }
  std::vector<int> ids;
  if (mcIDs) {
    ids = *mcIDs;
  } else {
    for (const auto& [id, d] : *Devices()) ids.push_back(id);
  }
  lg().Info("[UART] Start", Args("ids", utilx::DumpJson(Json(ids))));
  Close(false);
  if (!params) return {std::nullopt, ErrParamIsNil, nullptr};
  auto made = deps_.newClient(*params);
  if (!made) return {params, made.error(), nullptr};
  auto sc = *made;
  {
    std::unique_lock lk(mut_);
    session_ = sc;
    ++clientGen_;
  }
  if (!ping(sc, ids)) {
    (void)sc->Close();
    lg().Info("[UART] Start ping fail", Args("err", ErrDTX));
    return {params, ErrDTX, sc->Raw()};
  }
  errorStreak_.store(0);
  state_.store(0);
  // The fresh latch and the connected mark go in while the runner is still
  // held in the hand-over: a resumed runner never looks at the old latch, and
  // a late wake of the runner can neither leave the session marked
  // disconnected after Start has returned nor mark it connected over a Stop
  // that came meanwhile.
  resume_.Offer(S().ResumeOffer, [this] {
    setLatch(std::make_shared<PauseLatch>());
    state_.store(0);
  });
  if (!ids.empty()) RunCMD(2, std::make_shared<RCmd>(ids.front(), kVersionOD));
  return {params, {}, sc->Raw()};
}

bool Uart::ping(const std::shared_ptr<SessionClient>& c, const std::vector<int>& ids) {
  bool any = false;
  for (int id : ids) {
    auto no = GetNo(id);
    lg().Info("[UART] ping", Args("mcId", id, "no", no ? *no : 0, "err", no ? Error() : no.error()));
    if (!no) {
      lg().Error("[UART] ping fail", Args("err", ErrNoNotFound));
      continue;
    }
    auto v = c->RInt(appCtx_, *no, "Unsigned16", kStatusWordOD);
    if (!v) {
      lg().Info("[UART] ping fail", Args("no", *no, "err", v.error()));
      continue;
    }
    lg().Info("[UART] ping  success", Args("no", *no, "value", *v));
    AccumulateIV(MakeIdent(*no, kStatusWordOD), ACK::Ok(*v));
    any = true;
  }
  return any;
}

void Uart::Stop() { stop(std::nullopt); }

void Uart::stop(std::optional<uint64_t> decidedOn) {
  std::unique_lock lk(mut_, std::defer_lock);
  if (decidedOn) {
    // The runner's own stop applies only to the client it was decided
    // against: a Start or Close since then has overtaken it, and the client
    // a Start has just put in place must not be closed under its ping.
    lk.lock();
    if (clientGen_ != *decidedOn) {
      lg().Info("[UART] Stop dropped, the session changed since");
      return;
    }
  }
  std::vector<int> ids;
  for (const auto& [id, d] : *Devices()) ids.push_back(id);
  lg().Info("[UART] Stop", Args("ids", utilx::DumpJson(Json(ids))));
  broadOffline(ids);
  AbortWave();
  latch()->Raise();
  poke();
  lg().Info("[UART] Close", Args("withRunner", false));
  if (!lk.owns_lock()) lk.lock();
  closeClient(std::move(lk));
}

void Uart::closeClient(std::unique_lock<std::shared_mutex> lk) {
  // A capture that streams outlives no client: the drive stops streaming
  // before its line is closed.
  std::vector<std::shared_ptr<WaveingCmd>> ending;
  {
    std::lock_guard wl(waveMu_);
    ending.swap(forgotten_);
  }
  if (auto wg = takeCaptures()) ending.push_back(wg);
  for (const auto& wg : ending) endForgotten(wg, session_.get());
  auto c = std::move(session_);
  session_.reset();
  ++clientGen_;
  state_.store(1);
  lk.unlock();
  if (c) {
    lg().Info("[UART] close session");
    if (auto st = c->Close(); !st) lg().Error("[UART] close old session", Args("err", st.error()));
  }
  std::this_thread::sleep_for(S().CloseSettle);
  lg().Info("[UART] Close done");
}

void Uart::Close(std::optional<bool> withRunnerArg) {
  const bool withRunner = withRunnerArg.value_or(true);
  lg().Info("[UART] Close", Args("withRunner", withRunner));
  if (withRunner) {
    Abort();
    std::lock_guard lk(gInstanceMu);
    if (gInstance.get() == this) gInstance.reset();
  }
  closeClient(std::unique_lock(mut_));
  if (withRunner && !closedWithRunner_.exchange(true)) {
    tasks_.Wait();
    // Nobody takes from the queues any more: every waiting caller gets its
    // answer instead of waiting for ever.
    for (auto& q : levelsCMD_) {
      q.Close();
      while (auto cmd = q.TryRecv()) ackAbortedCMD(*cmd);
    }
  }
}

Result<int> Uart::Restart(int mcID, int) {
  auto d = GetDat(mcID);
  if (!d) return Fail(ErrMcIDNotFound);
  AckChan ack(1);
  RunCMD(0, std::make_shared<WCmd>(mcID, kCommandOD, Json(kRestartValue), ack));
  std::optional<ACK> got;
  const int r = utilx::SelectFor(abortCtx_, S().RestartReplyBound, utilx::OnRecv(ack, got));
  if (r != 0 || !got || !got->OK) {
    lg().Error("[UART] Restart fail",
               Args("no", d->McNo, "ack", got ? utilx::DumpJson(ackx::ToJson(*got)) : std::string("none")));
    return Fail(ErrRestart);
  }
  if (auto st = waitRestart(mcID); !st) {
    lg().Error("[UART] Restart check fail", Args("err", st.error()));
    return Fail(st.error());
  }
  lg().Info("[UART] Restart waitRestart ok");
  return GetNo(mcID);
}

Status Uart::waitRestart(int mcID) {
  auto name = GetUsingDat(mcID);
  if (!name) return Fail(ErrNoNotFound);
  auto hold = GetSession(false);
  const auto deadline = std::chrono::steady_clock::now() + S().RestartWaitBound;
  while (std::chrono::steady_clock::now() < deadline) {
    auto row = getIX(*name, kRestartStateOD);
    if (!row) {
      lg().Error("Restart Run Cmd no Ix", Args("od", hexOD(kRestartStateOD), "err", row.error()));
      return Fail(row.error());
    }
    if (auto no = GetNo(mcID); !no) {
      lg().Error("Restart GetNo", Args("err", no.error()));
    } else if (hold.client) {
      auto v = hold.client->RInt(appCtx_, *no, row->DataType.str(), kRestartStateOD);
      lg().Info("[UART] wait restart 0x3010_07... bit9 = 0 ",
                Args("no", *no, "value", v ? *v : 0, "bin", fmt::format("{:08b}", v ? *v : 0), "err",
                     v ? Error() : v.error()));
      if (v) {
        errorStreak_.store(0);
        if ((*v & 0x200) == 0) return utilx::Ok();
      }
    }
    if (abortCtx_.WaitFor(S().RestartPoll)) break;
  }
  return Fail(ErrRestartTimeout);
}

// ---- queueing ----

void Uart::RunCMD(CMDLevel level, CMDPtr cmd) {
  if (!cmd) return;
  AckChan ack = cmd->GetAck();
  if (level < 0 || level > 3) {
    lg().Error("[UART] CMD level unknown", Args("level", level));
    if (!ack.IsNil()) (void)ack.TrySend(ACK::Fail("ABORTED"));
    return;
  }
  if (state_.load() != 0 && !ack.IsNil()) {
    (void)ack.TrySend(ACK::Fail("DISCONNECTED"));
    return;
  }
  auto& q = levelsCMD_[static_cast<size_t>(level)];
  if (std::this_thread::get_id() == runnerID_.load()) {
    // The runner alone empties the queues, so it never waits for room.
    if (q.TrySend(cmd)) {
      poke();
      return;
    }
    tasks_.Go([this, level, cmd] { queueBlocking(level, cmd); });
    return;
  }
  queueBlocking(level, std::move(cmd));
}

void Uart::queueBlocking(CMDLevel level, CMDPtr cmd) {
  auto& q = levelsCMD_[static_cast<size_t>(level)];
  AckChan ack = cmd->GetAck();
  if (!aborted_.load(std::memory_order_acquire)) {
    // Room in the queue: no need to watch the abort signal while waiting.
    if (q.TrySend(cmd)) {
      poke();
      return;
    }
    if (auto st = q.Send(abortCtx_, cmd)) {
      poke();
      return;
    }
  }
  lg().Info("[UART] CMD Abort.");
  if (!ack.IsNil()) (void)ack.TrySend(ACK::Fail("ABORTED"));
}

// ---- runner ----

void Uart::running() {
  runnerID_.store(std::this_thread::get_id());
  for (;;) {
    auto [resumed, goOn] = waitUntilRunnable();
    if (!goOn) return;
    if (resumed) continue;
    if (!runNextQueuedCMD()) return;
  }
}

std::pair<bool, bool> Uart::waitUntilRunnable() {
  if (!latch()->raised.load()) return {false, true};
  lg().Info("[UART] Paused! wait resume...");
  state_.store(1);
  if (resume_.Wait(abortCtx_)) {
    // Start marked the session connected in the hand-over itself.
    lg().Info("[UART] resume success.");
    return {true, true};
  }
  lg().Info("[UART] Runner running Abort.");
  return {false, false};
}

bool Uart::runNextQueuedCMD() {
  for (CMDLevel l : kLevels) {
    if (aborted_.load(std::memory_order_acquire)) {
      lg().Info("[UART] Runner Abort.");
      return false;
    }
    if (auto cmd = levelsCMD_[static_cast<size_t>(l)].TryRecv()) {
      runQueuedCMD(l, *cmd);
      return true;
    }
  }
  if (aborted_.load(std::memory_order_acquire)) {
    lg().Info("[UART] Runner Abort.");
    return false;
  }
  // A queued command, a stop or the abort pokes the runner awake.
  (void)wake_.RecvFor(std::chrono::milliseconds(100));
  return true;
}

void Uart::runQueuedCMD(CMDLevel level, const CMDPtr& cmd) {
  if (cmd->IsAbort()) {
    broadcastWaveAbort(cmd);
    return;
  }
  if (!tryRunBatchCMD(level, cmd)) runCMDWithAck(cmd);
}

void Uart::ackAbortedCMD(const CMDPtr& cmd) {
  AckChan ack = cmd->GetAck();
  if (!ack.IsNil()) (void)ack.TrySend(ACK::Fail("ABORTED"));
}

void Uart::sendCMDResult(const CMDPtr& cmd, const Outcome& o) {
  AckChan ack = cmd->GetAck();
  if (ack.IsNil()) return;
  if (auto* wc = dynamic_cast<const WaveingCmd*>(cmd.get()); wc && !o.err && wc->StopRequested.load() && wc->Status != 5)
    return;
  ACK a = ackOf(o.value, o.err);
  a.Od = cmd->Od();
  // One slot, first reply wins: the runner never waits on a caller.
  (void)ack.TrySend(std::move(a));
}

void Uart::runCMDWithAck(const CMDPtr& cmd) {
  Outcome o = runCMD(cmd);
  sendCMDResult(cmd, o);
}

bool Uart::isFDSession() {
  auto hold = GetSession(false);
  return hold.client && hold.client->IsFD();
}

bool Uart::tryRunBatchCMD(CMDLevel level, const CMDPtr& cmd) {
  if (!dynamic_cast<const RCmd*>(cmd.get())) return false;
  if (!isFDSession()) return false;
  auto dat = GetDat(cmd->GetMcID());
  if (!dat) return false;
  auto row = rowFacts(dat->DatName, cmd->Od());
  if (!row || row->DataType == kVisibleString) return false;
  std::vector<BatchGroup> groups{{cmd, {cmd->Od(), row->DataType}, {}}};
  CMDPtr deferred = collectBatchCMDs(level, cmd, groups);
  if (groups.size() == 1) runCMDGroup(groups[0].cmd, groups[0].duplicates);
  else runBatchCMD(groups);
  runDeferredCMD(deferred);
  return true;
}

CMDPtr Uart::collectBatchCMDs(CMDLevel level, const CMDPtr& first, std::vector<BatchGroup>& groups) {
  std::map<uint32_t, size_t> pos{{first->Od(), 0}};
  auto& q = levelsCMD_[static_cast<size_t>(level)];
  while (groups.size() < static_cast<size_t>(serialx::types::kMaxBulkReadItems)) {
    auto next = q.TryRecv();
    if (!next) return nullptr;
    CMDPtr c = *next;
    if (c->IsAbort()) {
      ackAbortedCMD(c);
      continue;
    }
    if (!dynamic_cast<const RCmd*>(c.get()) || c->GetMcID() != first->GetMcID()) return c;
    auto dat = GetDat(c->GetMcID());
    if (!dat) return c;
    auto row = rowFacts(dat->DatName, c->Od());
    if (!row || row->DataType == kVisibleString) return c;
    if (auto it = pos.find(c->Od()); it != pos.end()) {
      groups[it->second].duplicates.push_back(c);
      continue;
    }
    pos[c->Od()] = groups.size();
    groups.push_back({c, {c->Od(), row->DataType}, {}});
  }
  return nullptr;
}

void Uart::runDeferredCMD(const CMDPtr& cmd) {
  if (!cmd) return;
  if (cmd->IsAbort()) {
    broadcastWaveAbort(cmd);
    return;
  }
  runCMDWithAck(cmd);
}

void Uart::runCMDGroup(const CMDPtr& cmd, const std::vector<CMDPtr>& duplicates) {
  Outcome o = runCMD(cmd);
  sendCMDResult(cmd, o);
  for (const auto& d : duplicates) sendCMDResult(d, o);
}

void Uart::runBatchCMD(const std::vector<BatchGroup>& groups) {
  if (groups.empty()) return;
  auto sendBatchError = [&](const Error& err) {
    for (const auto& g : groups) {
      sendCMDResult(g.cmd, {nullptr, err});
      for (const auto& d : g.duplicates) sendCMDResult(d, {nullptr, err});
    }
  };
  const int mcID = groups.front().cmd->GetMcID();
  auto dat = GetDat(mcID);
  if (!dat) {
    lg().Error("[UART] runBatchCMD GetDat fail", Args("mcId", mcID, "err", dat.error()));
    sendBatchError(ErrNoNotFound);
    return;
  }
  auto hold = holdForCommand();
  if (!hold.client) {
    lg().Error("[UART] runBatchCMD session is nil", Args("mcId", mcID));
    requestStop(false);
    sendBatchError(ErrSessionNil);
    hold.Release();
    held_.reset();
    applyDeferredStop();
    return;
  }
  Ts ts{std::chrono::steady_clock::now(), {}, 0, {}, static_cast<int>(10 * groups.size())};
  std::vector<serialx::BulkReadItem> items;
  for (const auto& g : groups) items.push_back(g.item);
  auto results = hold.client->ReadInts(appCtx_, dat->McNo, items);
  std::vector<Outcome> out(groups.size());
  bool anyOK = false;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i < results.size()) out[i] = {results[i].Error ? Json(0) : Json(results[i].Value), results[i].Error};
    else out[i] = {nullptr, ErrNoResult};
    if (!out[i].err) anyOK = true;
  }
  if (!anyOK) {
    out[0] = debounceError(groups[0].cmd, out[0]);
    for (size_t i = 1; i < groups.size(); ++i) ivs_.erase(groups[i].cmd->Od());
  } else {
    errorStreak_.store(0);
    state_.store(0);
    for (size_t i = 0; i < groups.size(); ++i) {
      if (out[i].err) ivs_.erase(groups[i].cmd->Od());
      else ivs_[groups[i].cmd->Od()] = out[i].value;
    }
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    AccumulateIV(groups[i].cmd->GetIdent(), ackOf(out[i].value, out[i].err));
    sendCMDResult(groups[i].cmd, out[i]);
    for (const auto& d : groups[i].duplicates) {
      AccumulateIV(d->GetIdent(), ackOf(out[i].value, out[i].err));
      sendCMDResult(d, out[i]);
    }
  }
  ts.Ed = std::chrono::steady_clock::now();
  ts.err = anyOK ? Error() : out[0].err;
  CommandHistory().Add(ts);
  held_.reset();
  hold.Release();
  applyDeferredStop();
}

Result<datx::params::DatIX> Uart::getIX(const std::string& datName, uint32_t od) {
  auto dat = loadDat(datName);
  if (!dat) return Fail(dat.error());
  if (!*dat) return Fail(ErrNoIX);
  if (auto row = (*dat)->GetIX(od)) return *row;
  std::this_thread::sleep_for(S().MissingRowPause);
  return Fail(ErrNoIX);
}

Result<Uart::RowFacts> Uart::rowFacts(const std::string& datName, uint32_t od) {
  auto dat = loadDat(datName);
  if (!dat) return Fail(dat.error());
  if (!*dat) return Fail(ErrNoIX);
  auto& known = rowFacts_[dat->get()];
  // Keyed by address: an entry whose DAT has gone may have a new DAT at the
  // same address.
  if (known.dat.lock() != *dat) known = {*dat, {}};
  if (auto it = known.rows.find(od); it != known.rows.end()) return it->second;
  std::erase_if(rowFacts_, [](const auto& e) { return e.second.dat.expired(); });
  auto row = (*dat)->GetIX(od);
  if (!row) {
    std::this_thread::sleep_for(S().MissingRowPause);
    return Fail(ErrNoIX);
  }
  RowFacts f{row->DataType.str(), row->R, row->W, row->L};
  known.rows.emplace(od, f);
  return f;
}

void Uart::requestStop(bool broadcastAbortNow) {
  pendingStop_ = true;
  stopGen_ = heldGen_;
  if (broadcastAbortNow) broadAbort(true);
}

void Uart::applyDeferredStop() {
  if (!pendingStop_) return;
  pendingStop_ = false;
  stop(stopGen_);
}

SessionHold Uart::holdForCommand() {
  auto hold = GetSession(false);
  held_ = hold.client;
  heldGen_ = clientGen_;
  return hold;
}

Uart::Outcome Uart::runCMD(const CMDPtr& cmd) {
  auto hold = holdForCommand();
  Outcome o = runCMDHeld(cmd);
  held_.reset();
  hold.Release();
  applyDeferredStop();
  return o;
}

Uart::Outcome Uart::runCMDHeld(const CMDPtr& cmd) {
  const bool continuous = dynamic_cast<const WaveingCmd*>(cmd.get()) != nullptr;
  Ts ts{std::chrono::steady_clock::now(), {}, cmd->Od(), {}, 10};
  auto finish = [&](Outcome o) {
    if (!continuous) {
      ts.Ed = std::chrono::steady_clock::now();
      ts.err = o.err;
      CommandHistory().Add(ts);
      if (!o.err) updateFactorGroupUnit(cmd->GetMcID(), cmd->Od(), o.value);
    }
    return o;
  };
  auto client = held_;
  if (!client) {
    lg().Error("[UART] session is nil", Args("cmd", cmd->GetIdent()));
    requestStop(false);
    return finish({nullptr, ErrSessionNil});
  }
  if (cmd->IsAbort()) return finish({nullptr, {}});
  auto dat = GetDat(cmd->GetMcID());
  if (!dat) {
    lg().Error("[UART] GetDat fail",
               Args("mcId", cmd->GetMcID(), "state", state_.load(), "cmd", cmd->GetIdent(), "err", dat.error()));
    requestStop(true);
    return finish({nullptr, ErrNoNotFound});
  }
  auto row = rowFacts(dat->DatName, cmd->Od());
  if (!row) {
    lg().Error("Run Cmd no Ix", Args("cmd", cmd->GetIdent(), "err", row.error(), "datName", dat->DatName, "no", dat->McNo));
    if (utilx::Is(row.error(), datx::ErrNotExist)) requestStop(true);
    AccumulateIV(cmd->GetIdent(), ackOf(nullptr, row.error()));
    return finish({nullptr, row.error()});
  }
  Outcome o;
  auto* w = dynamic_cast<WCmd*>(cmd.get());
  if (w) {
    auto [wo, final] = runWrite(*w, *dat, *row, ts.DataByteSize);
    if (final) return finish(std::move(wo));
    o = std::move(wo);
  } else if (dynamic_cast<const RCmd*>(cmd.get())) {
    if (row->DataType == kVisibleString) {
      auto v = client->RTxt(appCtx_, dat->McNo, cmd->Od());
      o = v ? Outcome{*v, {}} : Outcome{"", v.error()};
    } else {
      auto v = client->RInt(appCtx_, dat->McNo, row->DataType, cmd->Od());
      o = v ? Outcome{*v, {}} : Outcome{0, v.error()};
    }
  } else if (dynamic_cast<const WaveCmd*>(cmd.get()) || continuous) {
    o = runWaveStep(*client, dat->McNo, cmd);
    if (o.err) lg().Error(continuous ? "continuous wave handle error" : "take wave handle error", Args("err", o.err));
  }
  // What the password object holds or was given is neither kept nor answered.
  if (serialx::util::IsSecretOD(cmd->Od())) o.value = nullptr;
  o = debounceError(cmd, std::move(o));
  const bool queueResult = !continuous && (!w || (!o.err && row->L));
  if (queueResult) AccumulateIV(cmd->GetIdent(), ackOf(o.value, o.err));
  return finish(std::move(o));
}

std::pair<Uart::Outcome, bool> Uart::runWrite(WCmd& w, const Dat& dat, const RowFacts& row, int& byteSize) {
  auto& client = *held_;
  if (!row.W) return {{nullptr, ErrWriteNotAllowed}, true};
  if (row.DataType == kVisibleString) {
    std::string text = plainText(w.DATA);
    lg().Debug("Write Od txt value",
               Args("od", fmt::format("{:X}", w.OD), "iv", shownValue(w.OD, Json(text)), "data", shownValue(w.OD, w.DATA)));
    byteSize = static_cast<int>((text.size() + 6) / 7) * 10;
    auto st = client.WTxt(appCtx_, dat.McNo, w.OD, text);
    return {{text, st ? Error() : st.error()}, false};
  }
  auto v = parseIntValue(w.DATA);
  if (!v) {
    lg().Error("Write Od int error", Args("od", fmt::format("{:X}", w.OD), "data", shownValue(w.OD, w.DATA)));
    return {{nullptr, v.error()}, true};
  }
  lg().Debug("Write Od int value",
             Args("od", fmt::format("{:X}", w.OD), "iv", shownValue(w.OD, Json(*v)), "data", shownValue(w.OD, w.DATA)));
  if (w.OD == kCommandOD && *v == kRestartValue) {
    auto r = client.Restart(appCtx_, dat.McNo, row.DataType);
    if (r.Err) return {{r.Written, r.Err}, true};
    if (r.Station != dat.McNo) {
      lg().Info("device number mismatch, program will auto replace.", Args("no", dat.McNo, "noNow", r.Station));
      DatMap next = *Devices();
      next[w.McID] = Dat{dat.DatName, r.Station};
      if (auto st = SetDats(std::move(next)); !st) lg().Error("SetDats", Args("err", st.error()));
      emit(kEventNoChange, Json::array({w.McID, r.Station}));
    }
    return {{r.Written, {}}, false};
  }
  auto wr = client.WInt(appCtx_, dat.McNo, row.DataType, w.OD, *v);
  Outcome o = wr ? Outcome{*wr, {}} : Outcome{0, wr.error()};
  const bool unitObject = w.OD == 0x60A800 || w.OD == 0x60A900 || w.OD == 0x60AA00;
  // The password object is never read back.
  if (!o.err && !w.ForbidReload && row.R && (!row.L || unitObject) && !serialx::util::IsSecretOD(w.OD)) {
    auto rc = std::make_shared<RCmd>(w.McID, w.OD);
    rc->Retry = w.Retry;
    if (w.IsAbort()) rc->Abort();
    Outcome back = runCMDHeld(rc);
    lg().Info("after w data ok reload", Args("od", hexOD(w.OD), "rIV", utilx::DumpJson(back.value), "err", back.err));
  }
  return {std::move(o), false};
}

Uart::Outcome Uart::debounceError(const CMDPtr& cmd, Outcome o) {
  if (!o.err) {
    errorStreak_.store(0);
    state_.store(0);
    ivs_[cmd->Od()] = o.value;
    return o;
  }
  const int before = errorStreak_.load();
  bool streakPause = false;
  auto endPause = [&] {
    if (streakPause) state_.store(0);
    streakPause = false;
  };
  if (before == 200) {
    lg().Error("Trigger error streak 200, sleep 150ms .");
    int connected = 0;
    if (state_.compare_exchange_strong(connected, 1)) streakPause = true;
    std::this_thread::sleep_for(S().StreakPause);
  } else if (before >= 350) {
    lg().Error("Trigger error streak 350, stop and disconnect .");
    if (auto wc = std::dynamic_pointer_cast<WaveingCmd>(cmd); wc && clearWaveing(wc)) endForgotten(wc, held_.get());
    requestStop(false);
    broadAbort(true);
    ivs_.clear();
    return o;
  }
  if (isNoAckError(o.err)) {
    auto no = GetNo(cmd->GetMcID());
    lg().Warn("happen no ack", Args("mcId", cmd->GetMcID(), "no", no ? *no : 0, "errorStreak", before, "noErr",
                                    no ? Error() : ErrNoNotFound));
    errorStreak_.fetch_add(25);
  } else {
    errorStreak_.fetch_add(1);
  }
  if (!neverRetried(o.err)) {
    if (std::dynamic_pointer_cast<RCmd>(cmd)) {
      auto& c = static_cast<Cmd&>(*cmd);
      bool streaming = false;
      {
        std::lock_guard lk(waveMu_);
        streaming = Waveing_ && Waveing_->McID == c.McID && Waveing_->Status == 2 && !Waveing_->IsAbort();
      }
      if (!held_ || state_.load() != 0) {
        lg().Warn("happen error, but not conn, break", Args("od", hexOD(c.OD), "err", o.err));
      } else if (streaming) {
        lg().Debug("[R] cmd error during continuous wave stream, skip retry", Args("od", hexOD(c.OD), "err", o.err));
      } else {
        const int limit = ivs_.count(c.OD) ? 5 : 2;
        if (c.Retry < limit) {
          ++c.Retry;
          lg().Warn("[R] cmd happen error, retry-->",
                    Args("od", hexOD(c.OD), "retry", c.Retry, "maxRetry", limit, "err", o.err));
          Outcome r = runCMDHeld(cmd);
          endPause();
          return r;
        }
      }
    } else if (auto w = std::dynamic_pointer_cast<WCmd>(cmd)) {
      if (w->Retry < 2) {
        ++w->Retry;
        lg().Warn("[W] cmd happen error, retry-->",
                  Args("od", fmt::format("{:X}", w->OD), "iv", shownValue(w->OD, w->DATA), "retry", w->Retry, "err",
                       o.err));
        Outcome r = runCMDHeld(cmd);
        endPause();
        return r;
      }
    } else if (auto wv = std::dynamic_pointer_cast<WaveCmd>(cmd)) {
      if (wv->Status != 4 && !wv->IsAbort()) {
        ++wv->Retry;
        lg().Warn("[TakeWave] happen error, retry-->", Args("retry", wv->Retry, "status", wv->Status, "current",
                                                            wv->CurrentCount, "max", wv->MaxCount, "err", o.err));
        std::this_thread::sleep_for(S().WaveRetryPause);
        RunCMD(2, cmd);
      }
    } else if (auto wg = std::dynamic_pointer_cast<WaveingCmd>(cmd)) {
      if (wg->Status != 5 && !wg->IsAbort() && held_ && state_.load() == 0) {
        ++wg->Retry;
        lg().Warn("[Waveing] command error, retry", Args("retry", wg->Retry, "status", wg->Status.load(), "err", o.err));
        if (!wg->StopRequested.load() || wg->Retry < 2) {
          std::this_thread::sleep_for(S().WaveRetryPause);
          RunCMD(2, cmd);
        } else {
          if (clearWaveing(wg)) {
            emitWaveingFinal(*wg, o.err.Text());
            wg->EndCapture();
          }
          endPause();
          return o;
        }
      }
    }
  }
  ivs_.erase(cmd->Od());
  endPause();
  return o;
}

void Uart::updateFactorGroupUnit(int mcID, uint32_t od, const Json& value) {
  constexpr uint32_t kPos = 0x60A800, kSpeed = 0x60A900, kAcc = 0x60AA00;
  if (!value.is_number_integer() || !held_) return;
  // Once the three readings are in, only a change of one of them matters:
  // every other success returns here without looking up the DAT.
  if (factorDATA_ && od != kPos && od != kSpeed && od != kAcc) return;
  auto d = GetDat(mcID);
  if (!d) return;
  auto dat = loadDat(d->DatName);
  if (!dat || !*dat || !(*dat)->FactorGroupODs) return;
  if (!factorDATA_) {
    factorDATA_.emplace();
    const std::pair<uint32_t, std::optional<int64_t>*> reads[] = {
        {kPos, &factorDATA_->Position}, {kSpeed, &factorDATA_->Speed}, {kAcc, &factorDATA_->Acc}};
    for (auto [key, slot] : reads) {
      auto v = held_->RInt(appCtx_, d->McNo, "Unsigned32", key);
      if (!v) return;
      *slot = *v;
    }
  } else {
    std::optional<int64_t>* slot = od == kPos     ? &factorDATA_->Position
                                   : od == kSpeed ? &factorDATA_->Speed
                                   : od == kAcc   ? &factorDATA_->Acc
                                                  : nullptr;
    if (!slot) return;
    const int64_t v = value.get<int64_t>();
    if (*slot && **slot == v) return;
    *slot = v;
  }
  auto cfg = datx::params::NewFactorGroupCFG(factorDATA_->Position, factorDATA_->Speed, factorDATA_->Acc);
  if (!cfg) return;
  if (auto st = (*dat)->SetFactorGroupMode(*cfg); !st) return;
  emit(kEventReload, Json::array());
}

// ---- other loops ----

void Uart::watching() {
  std::mt19937 rng(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  for (;;) {
    if (abortCtx_.Done()) {
      lg().Info("[UART] Watch Abort.");
      return;
    }
    std::vector<CMDPtr> pass;
    {
      std::lock_guard lk(watchMu_);
      for (auto& [key, list] : watchIXs_) {
        auto take = list->PopCMDs();
        pass.insert(pass.end(), take.begin(), take.end());
      }
    }
    if (pass.empty()) {
      // No list: wait for one to be stored, or the abort.
      std::optional<int> w;
      (void)utilx::SelectFor(abortCtx_, std::chrono::milliseconds(100), utilx::OnRecv(watchWake_, w));
      continue;
    }
    std::shuffle(pass.begin(), pass.end(), rng);
    for (auto& c : pass) {
      if (abortCtx_.Done()) {
        lg().Info("[UART] Watch Abort.");
        return;
      }
      RunCMD(3, c);
    }
  }
}

void Uart::WatchODs(const std::string& key, int w, std::vector<CMDPtr> cmds) {
  {
    std::lock_guard lk(watchMu_);
    watchIXs_[key] = std::make_shared<LoopCMDs>(std::move(cmds), w);
  }
  (void)watchWake_.TrySend(1);
}

void Uart::LeaveWatch(const std::string& key) {
  std::shared_ptr<LoopCMDs> list;
  {
    std::lock_guard lk(watchMu_);
    auto it = watchIXs_.find(key);
    if (it == watchIXs_.end()) return;
    list = it->second;
    watchIXs_.erase(it);
  }
  for (auto& c : list->CMDs) c->Abort();
}

void Uart::debugging() {
  for (;;) {
    if (abortCtx_.WaitFor(S().DebugLogEvery)) {
      lg().Info("[UART] Debug Abort ... ");
      return;
    }
    Json keys = Json::array();
    {
      std::lock_guard lk(watchMu_);
      for (const auto& [k, l] : watchIXs_) keys.push_back(k);
    }
    Json counts = Json::object();
    for (const auto& [l, n] : LevelCounts()) counts[std::to_string(l)] = n;
    lg().Info("[UART] Debug", Args("watchKeys", utilx::DumpJson(keys), "lvlsStat", utilx::DumpJson(counts), "dats",
                                   utilx::DumpJson(ToJson(*Devices())),
                                   "lang", deps_.lang ? deps_.lang() : std::string()));
  }
}

void Uart::qualiting() {
  for (;;) {
    if (abortCtx_.WaitFor(S().QualityEvery)) break;
    std::string busLoad;
    {
      std::shared_lock lk(mut_);
      if (session_) busLoad = session_->BusLoad();
    }
    UartQuality q = ComputeQuality(CommandHistory().Values(), busLoad,
                                   StreamBytes().Throughput(std::chrono::steady_clock::now(), std::chrono::seconds(3)));
    emit(kEventQuality, Json::array({ToJson(q)}));
  }
  lg().Info("[UART] Qualiting Abort.");
  CommandHistory().Reset();
  StreamBytes().Reset();
}

void Uart::batchFlushingIVs() {
  for (;;) {
    if (abortCtx_.WaitFor(S().ResultFlushEvery)) break;
    auto items = Results().TakeAll();
    if (items.empty()) continue;
    Json list = Json::array();
    for (const auto& it : items) list.push_back(ToJson(it));
    emit(kEventIVs, Json::array({std::move(list)}));
  }
  lg().Info("batchFlushing aborted");
  Results().Clear();
}

}  // namespace tunivo::uart
