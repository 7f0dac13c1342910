// The session's lifecycle: the instance, opening, starting, stopping and
// closing, the device table and the restart of a drive.
#include "tunivo/uart/session.h"

#include <fmt/format.h>

#include "tunivo/datx/catalog.h"
#include "tunivo/uart/results.h"
#include "tunivo/uart/session_internal.h"
#include "tunivo/uart/session_log.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"

namespace tunivo::uart {

using detail::hexOD;
using detail::S;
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

namespace {
// Guards only the pointer. Close locks it as well, so it must not be held across a call to Close;
// New gets the old session through Instance(), which has let go by then.
std::mutex gInstanceMu;
std::shared_ptr<Uart> gInstance;
}  // namespace

Json ToJson(const DatMap& m) {
  Json j = Json::object();
  for (const auto& [id, d] : m) j[std::to_string(id)] = Json{{"dat_name", d.DatName}, {"mc_no", d.McNo}};
  return j;
}

// ---- instance ----

std::shared_ptr<Uart> Instance() {
  std::lock_guard lk(gInstanceMu);
  return gInstance;
}

Status New(const Context& appCtx, std::optional<ConnectParam> params, DatMap devs, SessionDeps deps) {
  // Joins the old session's loops and closes its client before the new one opens the line. From
  // here until the new session is published, Instance() answers null.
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
// ---- lifecycle ----

Uart::Uart(DatMap devs, SessionDeps deps) : deps_(std::move(deps)) {
  clock_ = deps_.clock ? deps_.clock : &utilx::Clock::Default();
  if (!deps_.getDat) deps_.getDat = [](std::string_view name) { return datx::GetDatXLS(name); };
  if (!deps_.newClient)
    deps_.newClient = [](const ConnectParam& p) -> Result<SessionClientPtr> {
      auto c = NewClient(p);
      if (!c) return Fail(c.error());
      return std::make_shared<SessionClient>(*c);
    };
  idDatMap_ = std::make_shared<const DatMap>(std::move(devs));
  pause_ = std::make_shared<PauseLatch>();
  // The abort context hangs off Background, not off the application's context, so only Abort ends
  // it.
  auto [ctx, cancel] = utilx::WithCancel(Context::Background());
  abortCtx_ = ctx;
  abortCancel_ = cancel;
}

// The loops capture a bare this, so they must be joined while the members still exist; without the
// abort first, the wait could last for ever.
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
  // These plain fields, the queues and the parameters are all in place before serv starts the
  // threads that read them. Open runs once per object, since a further call would replace the
  // queues and start another set of loops.
  appCtx_ = ctx;
  hasAppCtx_ = true;
  for (size_t i = 0; i < levelsCMD_.size(); ++i) levelsCMD_[i] = utilx::Chan<CMDPtr>(kLevelCapacity[i]);
  SetCfg(std::move(params));
  setLatch(std::make_shared<PauseLatch>());
  return serv();
}

// Starts the loops before the first attempt to connect and leaves them running when it fails or
// there are no parameters, so a later SetCfg and Start can bring up a client without a new
// session.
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
    state_.store(LinkState::Disconnected);
    return utilx::Ok();
  }
  auto c = deps_.newClient(*p);
  lg().Info("[UART] serv", Args("params", utilx::DumpJson(ToJson(*p)), "err", c ? Error() : c.error()));
  if (!c) {
    state_.store(LinkState::Disconnected);
    return Fail(c.error());
  }
  std::unique_lock lk(mut_);
  session_ = *c;
  ++clientGen_;
  state_.store(LinkState::Connected);
  return utilx::Ok();
}

void Uart::SetCfg(std::optional<ConnectParam> params) {
  std::lock_guard lk(paramsMu_);
  connectParams_ = std::move(params);
}

// Hands out shared ownership: a thread that raises a latch it fetched earlier touches that one
// only, not the latch Start has put in since.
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

// Returns the lock together with the client it guards, which may be null. While a shared hold
// lives, Stop and Close wait for it; an exclusive one also keeps commands out.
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

bool Uart::HoldsSerialPort(std::string_view port) const {
  std::shared_lock lk(mut_);
  // Start leaves a client it closed after a failed ping in session_, so the pointer alone does not
  // mean the port is held.
  if (!session_ || session_->Closed()) return false;
  const serialx::Params params = session_->GetParams();
  const auto* rs = std::get_if<serialx::driver::rs232::Rs232Param>(&params);
  return rs && SameSerialPort(rs->Com, port);
}

bool Uart::IsCONN() {
  std::shared_lock lk(mut_);
  // Both are needed: during a pause of the error streak the client is still there but the state is
  // disconnected, so Start goes on and replaces it.
  return session_ && state_.load() == LinkState::Connected;
}

Status Uart::SetDats(DatMap devs) {
  for (const auto& [id, d] : devs) {
    lg().Info("[UART] SetDats load dat", Args("mcId", id, "dat", d.DatName, "no", d.McNo));
    // Every DAT is loaded before the table is swapped, so a failure leaves the old table and the
    // error streak as they were.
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
    // Already connected counts as success but comes with a null client, so an empty err does not
    // promise one.
    return {params, {}, nullptr};
  }
  std::vector<int> ids;
  // No list means all devices. A given empty list stays empty, so the ping finds nobody and Start
  // fails with ErrDTX.
  if (mcIDs) {
    ids = *mcIDs;
  } else {
    for (const auto& [id, d] : *Devices()) ids.push_back(id);
  }
  lg().Info("[UART] Start", Args("ids", utilx::DumpJson(Json(ids))));
  // Keeps the loops. The old client goes before the parameters are checked, so a Start without
  // them still disconnects.
  Close(false);
  if (!params) return {std::nullopt, ErrParamIsNil, nullptr};
  auto made = deps_.newClient(*params);
  if (!made) return {params, made.error(), nullptr};
  auto sc = *made;
  {
    std::unique_lock lk(mut_);
    // Put in place while the state is still disconnected, so commands with a reply queue are
    // refused until the ping has succeeded.
    session_ = sc;
    ++clientGen_;
  }
  if (!ping(sc, ids)) {
    (void)sc->Close();
    lg().Info("[UART] Start ping fail", Args("err", ErrDTX));
    return {params, ErrDTX, sc};
  }
  errorStreak_.store(0);
  state_.store(LinkState::Connected);
  // The fresh latch and the connected mark go in while the runner is still
  // held in the hand-over: a resumed runner never looks at the old latch, and
  // a late wake of the runner can neither leave the session marked
  // disconnected after Start has returned nor mark it connected over a Stop
  // that came meanwhile.
  resume_.Offer(S().ResumeOffer, [this] {
    setLatch(std::make_shared<PauseLatch>());
    state_.store(LinkState::Connected);
  });
  if (!ids.empty()) RunCMD(2, std::make_shared<RCmd>(ids.front(), kVersionOD));
  return {params, {}, sc};
}

// Asks each drive directly, past the queues, and goes on after a failure: with ids 1 and 2,
// silence from 1 and an answer from 2 is enough for true. The values read are passed on as results
// too.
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
    // For example, a stop decided at generation 7 meets 9 after a Start, whose Close makes it 8
    // and whose new client makes it 9.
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
  // A caller's Stop waits for the command in hand only here, after the captures are marked dead
  // and the runner has been signalled. The runner's own stop already owns the lock, and locking it
  // twice would throw.
  if (!lk.owns_lock()) lk.lock();
  closeClient(std::move(lk));
}

// lk must own mut_ exclusively on entry; it is released here, before the client is closed.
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
  // Moved out and unlocked before the close, so other threads find no client instead of waiting
  // for the line to shut.
  auto c = std::move(session_);
  session_.reset();
  ++clientGen_;
  state_.store(LinkState::Disconnected);
  lk.unlock();
  if (c) {
    lg().Info("[UART] close session");
    if (auto st = c->Close(); !st) lg().Error("[UART] close old session", Args("err", st.error()));
  }
  // A settle of the line, not a wait: it runs to its end on the abort too,
  // since the next session opens the same line.
  clock_->Sleep(S().CloseSettle);
  lg().Info("[UART] Close done");
}

void Uart::Close(std::optional<bool> withRunnerArg) {
  const bool withRunner = withRunnerArg.value_or(true);
  lg().Info("[UART] Close", Args("withRunner", withRunner));
  if (withRunner) {
    Abort();
    std::lock_guard lk(gInstanceMu);
    // A session that has been replaced must not take its successor out of the instance.
    if (gInstance.get() == this) gInstance.reset();
  }
  closeClient(std::unique_lock(mut_));
  // Only the first caller joins and drains. It must not be one of the session's own loops, which
  // would wait for itself.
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
  // Room for one reply, so a reply that comes after the bound does not block its sender.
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
  // The shared hold lasts for the whole poll, so the client cannot be taken out between two reads
  // and a Stop waits until the poll ends.
  auto hold = GetSession(false);
  const auto deadline = clock_->Now() + S().RestartWaitBound;
  while (clock_->Now() < deadline) {
    auto row = getIX(*name, kRestartStateOD);
    if (!row) {
      lg().Error("Restart Run Cmd no Ix", Args("od", hexOD(kRestartStateOD), "err", row.error()));
      return Fail(row.error());
    }
    // A failed lookup, a missing client or a failed read only leads to another poll until the
    // deadline; a missing object row ends the wait at once.
    if (auto no = GetNo(mcID); !no) {
      lg().Error("Restart GetNo", Args("err", no.error()));
    } else if (hold.client) {
      auto v = hold.client->RInt(appCtx_, *no, row->DataType.str(), kRestartStateOD);
      lg().Info("[UART] wait restart 0x3010_07... bit9 = 0 ",
                Args("no", *no, "value", v ? *v : 0, "bin", fmt::format("{:08b}", v ? *v : 0), "err",
                     v ? Error() : v.error()));
      if (v) {
        // An answer shows that the line works, so the streak starts again. Bit 9 (0x200) set means
        // the restart is still going on: 0x0201 polls on, 0x0001 is done.
        errorStreak_.store(0);
        if ((*v & 0x200) == 0) return utilx::Ok();
      }
    }
    // False on the abort, which then answers ErrRestartTimeout just as the deadline does.
    if (!clock_->Sleep(abortCtx_, S().RestartPoll)) break;
  }
  return Fail(ErrRestartTimeout);
}

}  // namespace tunivo::uart
