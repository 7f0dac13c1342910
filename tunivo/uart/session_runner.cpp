// The runner: the one thread that takes commands from the level queues and
// carries them out on the drive, reads of one device batched on a CAN FD
// line, writes read back, results filed.
#include "tunivo/uart/session.h"

#include <fmt/format.h>

#include "serialx/util/secret_od.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/datx/params/unit.h"
#include "tunivo/uart/quality.h"
#include "tunivo/uart/results.h"
#include "tunivo/uart/retry_policy.h"
#include "tunivo/uart/session_internal.h"
#include "tunivo/uart/session_log.h"
#include "tunivo/uart/write_value.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"

namespace tunivo::uart {

using detail::ackOf;
using detail::hexOD;
using detail::kVisibleString;
using detail::S;
using detail::shownValue;
using utilx::Fail;
using utilx::logx::Args;

namespace {
// The session whose run claim this thread holds, if any.
thread_local const Uart* tClaimedBy = nullptr;

// The run claim of one session, held by this thread while it lives.
class RunClaim {
 public:
  // Takes a lock that is already owned. The marker that was there before is kept, so a claim on a
  // second session taken by the same thread gives the first one its mark back when it ends.
  RunClaim(std::unique_lock<std::mutex> lk, const Uart* u) : lk_(std::move(lk)), prev_(tClaimedBy) { tClaimedBy = u; }
  // The body runs before lk_ is destroyed, so the marker is put back while the mutex is still
  // locked.
  ~RunClaim() { tClaimedBy = prev_; }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

 private:
  std::unique_lock<std::mutex> lk_;
  const Uart* prev_;
};
}  // namespace

// True only on the thread that is carrying out a command of this session. RunCMD uses it to avoid
// blocking on a queue that this very thread would have to empty, and RunCMDAndWait uses it to
// avoid a try_lock on a mutex its own thread holds.
bool Uart::holdsRunClaim() const { return tClaimedBy == this; }

// ---- queueing ----

void Uart::RunCMD(CMDLevel level, CMDPtr cmd) {
  // The checks run in a fixed order: a null command is dropped without a reply, an unknown level
  // answers ABORTED, and a session that is not connected answers DISCONNECTED.
  if (!cmd) return;
  AckChan ack = cmd->GetAck();
  if (level < 0 || level > 3) {
    lg().Error("[UART] CMD level unknown", Args("level", level));
    if (!ack.IsNil()) (void)ack.TrySend(ACK::Fail("ABORTED"));
    return;
  }
  // Only a command with a reply slot is refused while disconnected, because somebody waits on it.
  // One without a slot is queued and runs when the runner gets to it.
  if (state_.load() != LinkState::Connected && !ack.IsNil()) {
    (void)ack.TrySend(ACK::Fail("DISCONNECTED"));
    return;
  }
  auto& q = levelsCMD_[static_cast<size_t>(level)];
  if (holdsRunClaim()) {
    // Only a holder of the run claim empties the queues, so it never waits
    // for room.
    if (offer(q, cmd)) {
      poke();
      return;
    }
    // The queue is full, so a task does the waiting for room. Such a command may land behind
    // others that were queued after it.
    tasks_.Go([this, level, cmd] { queueBlocking(level, cmd); });
    return;
  }
  queueBlocking(level, std::move(cmd));
}

// The command runs on the calling thread when runHere accepts it and otherwise goes through the
// queue. Both ways answer through the same slot, so after a run here the reply already lies in it
// when Recv is reached.
Result<ACK> Uart::RunCMDAndWait(CMDLevel level, CMDPtr cmd, const Context& ctx) {
  if (!cmd) return Fail(ErrParamIsNil);
  AckChan ack = cmd->GetAck();
  // The command is still queued. Only the waiting fails, as there is no slot to wait on.
  if (ack.IsNil()) {
    RunCMD(level, std::move(cmd));
    return Fail(ErrParamIsNil);
  }
  // Refusals (unknown level, disconnected, aborted) are RunCMD's.
  const bool mayRunHere = level >= 0 && level <= 3 && state_.load() == LinkState::Connected &&
                          !aborted_.load(std::memory_order_acquire) && !holdsRunClaim();
  // runHere takes the command by reference and leaves it untouched when it declines, so it can
  // still be moved into the queue afterwards.
  if (!mayRunHere || !runHere(level, cmd)) RunCMD(level, std::move(cmd));
  return ack.Recv(ctx);
}

bool Uart::runHere(CMDLevel level, const CMDPtr& cmd) {
  // Only the kinds a caller waits on; a dead command takes the queue, where
  // the runner drops it as always.
  if ((cmd->Kind() != CmdKind::Read && cmd->Kind() != CmdKind::Write) || cmd->IsAbort()) return false;
  // A try_lock keeps the caller from waiting here: if the runner has the claim, the command takes
  // its place in the queue. Each early return below gives the mutex back through lk.
  std::unique_lock lk(runMu_, std::try_to_lock);
  if (!lk.owns_lock()) return false;  // a command is in hand: queue behind it
  // Under the claim nothing is taken from the queues: what waits there now
  // came first and goes first. A raised latch is the runner's to obey.
  if (queued_.load() != 0) return false;
  if (latch()->raised.load() || aborted_.load(std::memory_order_acquire)) return false;
  // With the claim marked, a command that is queued from inside this run, such as a capture retry,
  // takes the path of RunCMD that does not block.
  RunClaim claim(std::move(lk), this);
  runQueuedCMD(level, cmd);
  return true;
}

bool Uart::offer(utilx::Chan<CMDPtr>& q, const CMDPtr& cmd) {
  // Counted before it can be taken, so the count is never below what waits.
  queued_.fetch_add(1);
  if (q.TrySend(cmd)) return true;
  queued_.fetch_sub(1);
  return false;
}

std::optional<CMDPtr> Uart::take(utilx::Chan<CMDPtr>& q) {
  auto cmd = q.TryRecv();
  // Lowered after the command has left the queue, so a reader of the count may see a command that
  // is just gone but does not miss one that waits.
  if (cmd) queued_.fetch_sub(1);
  return cmd;
}

void Uart::queueBlocking(CMDLevel level, CMDPtr cmd) {
  auto& q = levelsCMD_[static_cast<size_t>(level)];
  AckChan ack = cmd->GetAck();
  if (!aborted_.load(std::memory_order_acquire)) {
    // Room in the queue: no need to watch the abort signal while waiting.
    if (offer(q, cmd)) {
      poke();
      return;
    }
    // Counted for the whole wait, not just once there is room. This keeps runHere from letting a
    // later caller overtake a command that is still blocked on a full queue.
    queued_.fetch_add(1);
    if (auto st = q.Send(abortCtx_, cmd)) {
      poke();
      return;
    }
    // Send gave up because of the abort, so the command never entered the queue and its count is
    // taken back.
    queued_.fetch_sub(1);
  }
  lg().Info("[UART] CMD Abort.");
  if (!ack.IsNil()) (void)ack.TrySend(ACK::Fail("ABORTED"));
}

// ---- runner ----

void Uart::running() {
  for (;;) {
    auto [resumed, goOn] = waitUntilRunnable();
    if (!goOn) return;
    // After a resume the latch is looked at again before a command is taken, since another stop
    // may have raised it in the meantime.
    if (resumed) continue;
    if (!runNextQueuedCMD()) return;
  }
}

// Returns {resumed, goOn}: {false, true} when nothing is paused, {true, true} after a pause that
// ended in a resume, {false, false} when the abort ended the wait.
std::pair<bool, bool> Uart::waitUntilRunnable() {
  if (!latch()->raised.load()) return {false, true};
  lg().Info("[UART] Paused! wait resume...");
  // While the runner is parked, RunCMD has to refuse commands that expect a reply, and it decides
  // that by this state.
  state_.store(LinkState::Disconnected);
  if (resume_.Wait(abortCtx_)) {
    // Start marked the session connected in the hand-over itself.
    lg().Info("[UART] resume success.");
    return {true, true};
  }
  lg().Info("[UART] Runner running Abort.");
  return {false, false};
}

// Carries out at most one command per call and returns false only on the abort. The scan starts
// again at the first level each time, so a write queued during a run of reads goes before the next
// read, and running() checks the pause latch between commands.
bool Uart::runNextQueuedCMD() {
  const bool anyQueued = queued_.load() != 0;
  // Idle passes leave the claim alone, so they never turn a waiting caller
  // to the queue. A caller running its own command holds the claim: the
  // runner waits for it here, then takes what was queued meanwhile.
  if (anyQueued) {
    RunClaim claim(std::unique_lock<std::mutex>(runMu_), this);
    for (CMDLevel l : kLevels) {
      if (aborted_.load(std::memory_order_acquire)) {
        lg().Info("[UART] Runner Abort.");
        return false;
      }
      if (auto cmd = take(levelsCMD_[static_cast<size_t>(l)])) {
        runQueuedCMD(l, *cmd);
        return true;
      }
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
  // tryRunBatchCMD returns false only before it has taken or answered anything, so the command can
  // still run singly.
  if (!tryRunBatchCMD(level, cmd)) runCMDWithAck(cmd);
}

void Uart::ackAbortedCMD(const CMDPtr& cmd) {
  AckChan ack = cmd->GetAck();
  if (!ack.IsNil()) (void)ack.TrySend(ACK::Fail("ABORTED"));
}

void Uart::sendCMDResult(const CMDPtr& cmd, const Outcome& o) {
  AckChan ack = cmd->GetAck();
  if (ack.IsNil()) return;
  // A continuous capture being stopped answers its stop once it has ended.
  if (cmd->Kind() == CmdKind::Waveing) {
    const auto& wc = static_cast<const WaveingCmd&>(*cmd);
    // This step went well but the capture has not reached its done status yet, so no reply is sent
    // and the slot stays free for the final one. An error is answered at once.
    if (!o.err && wc.StopRequested.load() && wc.Status != kWaveingDoneStatus) return;
  }
  ACK a = ackOf(o.value, o.err);
  a.Od = cmd->Od();
  // One slot, first reply wins: the runner never waits on a caller.
  (void)ack.TrySend(std::move(a));
}

void Uart::runCMDWithAck(const CMDPtr& cmd) {
  Outcome o = runCMD(cmd);
  sendCMDResult(cmd, o);
}

// Without a client the answer is false, which sends the command down the single route where the
// missing client is logged and the stop requested.
bool Uart::isFDSession() {
  auto hold = GetSession(false);
  return hold.client && hold.client->IsFD();
}

// Handles integer reads on an FD line and declines the rest. If no other object joins, the read
// takes the normal single route and keeps its retries, with duplicates answered from the same
// outcome.
bool Uart::tryRunBatchCMD(CMDLevel level, const CMDPtr& cmd) {
  if (cmd->Kind() != CmdKind::Read) return false;
  if (!isFDSession()) return false;
  auto dat = GetDat(cmd->GetMcID());
  if (!dat) return false;
  auto row = rowFacts(dat->DatName, cmd->Od());
  if (!row || row->DataType == kVisibleString) return false;
  std::vector<BatchGroup> groups{{cmd, {cmd->Od(), row->DataType}, {}}};
  CMDPtr deferred = collectBatchCMDs(level, cmd, groups);
  if (groups.size() == 1) runCMDGroup(groups[0].cmd, groups[0].duplicates);
  else runBatchCMD(groups);
  // This command was already taken from its queue when the batch turned out to have no place for
  // it. It runs right after the batch, which keeps its place in the order.
  runDeferredCMD(deferred);
  return true;
}

// Gathers further reads from the same level until one does not fit, and returns that one. Reads of
// objects A, B, A give two groups, with the second A as a duplicate in the first group. The size
// limit counts groups, so duplicates cost no room on the line.
CMDPtr Uart::collectBatchCMDs(CMDLevel level, const CMDPtr& first, std::vector<BatchGroup>& groups) {
  std::map<uint32_t, size_t> pos{{first->Od(), 0}};
  auto& q = levelsCMD_[static_cast<size_t>(level)];
  while (groups.size() < static_cast<size_t>(serialx::types::kMaxBulkReadItems)) {
    auto next = take(q);
    if (!next) return nullptr;
    CMDPtr c = *next;
    if (c->IsAbort()) {
      ackAbortedCMD(c);
      continue;
    }
    // Stopping at the first misfit, instead of looking past it, means that reads queued behind a
    // write do not overtake it.
    if (c->Kind() != CmdKind::Read || c->GetMcID() != first->GetMcID()) return c;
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
  // Checked again because the command may have been aborted while the batch was on the line.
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

// Does for a batch what runCMD does for one command: holds the client, reads, settles the streak,
// files results and replies, then lets go. The batch makes one history entry, sized at 10 per
// group, so three groups count as 30.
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
  Ts ts{clock_->Now(), {}, 0, {}, static_cast<int>(10 * groups.size())};
  std::vector<serialx::BulkReadItem> items;
  for (const auto& g : groups) items.push_back(g.item);
  auto results = hold.client->ReadInts(appCtx_, dat->McNo, items);
  std::vector<Outcome> out(groups.size());
  bool anyOK = false;
  for (size_t i = 0; i < groups.size(); ++i) {
    // The driver may return fewer results than were asked for. Groups beyond the end get
    // ErrNoResult instead of reading past the vector.
    if (i < results.size()) out[i] = {results[i].Error ? Json(0) : Json(results[i].Value), results[i].Error};
    else out[i] = {nullptr, ErrNoResult};
    if (!out[i].err) anyOK = true;
  }
  if (!anyOK) {
    // A batch that failed as a whole counts as one error, not one per object. The first command
    // stands for it and may be rerun alone, which needs held_ to be still set. The other groups
    // only lose their cached values.
    out[0] = debounceError(groups[0].cmd, out[0]);
    for (size_t i = 1; i < groups.size(); ++i) ivs_.erase(groups[i].cmd->Od());
  } else {
    // One good value shows that the link works, so the streak is cleared even if other objects in
    // the batch failed. Those are answered with their error and not retried.
    errorStreak_.store(0);
    state_.store(LinkState::Connected);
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
  ts.Ed = clock_->Now();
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
  (void)clock_->Sleep(abortCtx_, S().MissingRowPause);
  return Fail(ErrNoIX);
}

// Keeps the few row fields the runner needs, so a repeated command copies no whole row. Missing
// rows are not remembered: each lookup of one searches the DAT again and pays the pause.
Result<Uart::RowFacts> Uart::rowFacts(const std::string& datName, uint32_t od) {
  auto dat = loadDat(datName);
  if (!dat) return Fail(dat.error());
  if (!*dat) return Fail(ErrNoIX);
  auto& known = rowFacts_[dat->get()];
  // Keyed by address: an entry whose DAT has gone may have a new DAT at the
  // same address.
  if (known.dat.lock() != *dat) known = {*dat, {}};
  if (auto it = known.rows.find(od); it != known.rows.end()) return it->second;
  // The entry behind known survives this sweep, because dat keeps its DAT alive until the method
  // returns.
  std::erase_if(rowFacts_, [](const auto& e) { return e.second.dat.expired(); });
  auto row = (*dat)->GetIX(od);
  if (!row) {
    (void)clock_->Sleep(abortCtx_, S().MissingRowPause);
    return Fail(ErrNoIX);
  }
  RowFacts f{row->DataType.str(), row->R, row->W, row->L};
  known.rows.emplace(od, f);
  return f;
}

void Uart::requestStop(bool broadcastAbortNow) {
  pendingStop_ = true;
  // The generation ties the stop to the client this command held, so that a client put in place by
  // a later Start can be told apart from it.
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

// The order at the end matters: first held_ and the hold are dropped, then the stop is applied,
// when this command no longer holds the client that the stop is to close.
Uart::Outcome Uart::runCMD(const CMDPtr& cmd) {
  auto hold = holdForCommand();
  Outcome o = runCMDHeld(cmd);
  held_.reset();
  hold.Release();
  applyDeferredStop();
  return o;
}

Uart::Outcome Uart::runCMDHeld(const CMDPtr& cmd) {
  const CmdKind kind = cmd->Kind();
  const bool continuous = kind == CmdKind::Waveing;
  Ts ts{clock_->Now(), {}, cmd->Od(), {}, 10};
  // Each exit passes through here, and so does each rerun, because a rerun is a nested call. A
  // read that fails three times leaves three history entries, where the outer ones span the inner
  // ones and carry the final outcome.
  auto finish = [&](Outcome o) {
    if (!continuous) {
      ts.Ed = clock_->Now();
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
  // Ends with neither value nor error and skips the debounce, so the streak stays as it was.
  if (cmd->IsAbort()) return finish({nullptr, {}});
  auto dat = GetDat(cmd->GetMcID());
  if (!dat) {
    lg().Error("[UART] GetDat fail", Args("mcId", cmd->GetMcID(), "state", static_cast<int>(state_.load()), "cmd",
                                          cmd->GetIdent(), "err", dat.error()));
    requestStop(true);
    return finish({nullptr, ErrNoNotFound});
  }
  auto row = rowFacts(dat->DatName, cmd->Od());
  if (!row) {
    lg().Error("Run Cmd no Ix",
               Args("cmd", cmd->GetIdent(), "err", row.error(), "datName", dat->DatName, "no", dat->McNo));
    // Only a DAT that does not exist stops the session. A row missing from a loaded DAT fails this
    // one command.
    if (utilx::Is(row.error(), datx::ErrNotExist)) requestStop(true);
    AccumulateIV(cmd->GetIdent(), ackOf(nullptr, row.error()));
    return finish({nullptr, row.error()});
  }
  Outcome o;
  switch (kind) {
    case CmdKind::Write: {
      auto [wo, final] = runWrite(static_cast<WCmd&>(*cmd), *dat, *row, ts.DataByteSize);
      // A final outcome skips the debounce: a refused write says nothing about the link, so it
      // neither counts in the streak nor is retried.
      if (final) return finish(std::move(wo));
      o = std::move(wo);
      break;
    }
    case CmdKind::Read:
      if (row->DataType == kVisibleString) {
        auto v = client->RTxt(appCtx_, dat->McNo, cmd->Od());
        o = v ? Outcome{*v, {}} : Outcome{"", v.error()};
      } else {
        auto v = client->RInt(appCtx_, dat->McNo, row->DataType, cmd->Od());
        o = v ? Outcome{*v, {}} : Outcome{0, v.error()};
      }
      break;
    case CmdKind::Wave:
    case CmdKind::Waveing:
      o = runWaveStep(*client, dat->McNo, cmd);
      if (o.err) lg().Error(continuous ? "continuous wave handle error" : "take wave handle error", Args("err", o.err));
      break;
    case CmdKind::Other:
      break;
  }
  // What the password object holds or was given is neither kept nor answered.
  if (serialx::util::IsSecretOD(cmd->Od())) o.value = nullptr;
  o = debounceError(cmd, std::move(o));
  // A successful write files its own value only for an L row. For other rows the result comes from
  // the read back, which files it as a read.
  const bool queueResult = !continuous && (kind != CmdKind::Write || (!o.err && row->L));
  if (queueResult) AccumulateIV(cmd->GetIdent(), ackOf(o.value, o.err));
  return finish(std::move(o));
}

std::pair<Uart::Outcome, bool> Uart::runWrite(WCmd& w, const Dat& dat, const RowFacts& row, int& byteSize) {
  auto& client = *held_;
  if (!row.W) return {{nullptr, ErrWriteNotAllowed}, true};
  if (row.DataType == kVisibleString) {
    std::string text = PlainText(w.DATA);
    lg().Debug("Write Od txt value", Args("od", fmt::format("{:X}", w.OD), "iv", shownValue(w.OD, Json(text)), "data",
                                          shownValue(w.OD, w.DATA)));
    // Rounds up to segments of seven characters, 10 for each: 15 characters give 21 / 7 = 3
    // segments and 30. An empty text gives 0.
    byteSize = static_cast<int>((text.size() + 6) / 7) * 10;
    auto st = client.WTxt(appCtx_, dat.McNo, w.OD, text);
    return {{text, st ? Error() : st.error()}, false};
  }
  auto v = ParseIntValue(w.DATA);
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
      // The device id stays and only its station changes, so callers keep using the same id. With
      // id 1 moving from station 3 to 5 the event carries [1,5].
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
    // The read back goes on with the retries the write has used, so both share one budget. Its
    // outcome is only logged, and the write's own success then clears any streak it built up.
    rc->Retry = w.Retry;
    if (w.IsAbort()) rc->Abort();
    Outcome back = runCMDHeld(rc);
    lg().Info("after w data ok reload", Args("od", hexOD(w.OD), "rIV", utilx::DumpJson(back.value), "err", back.err));
  }
  return {std::move(o), false};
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
      // These reads go straight to the client, with no retry, streak or result. If one fails, the
      // slots after it stay empty, and later commands on these three objects fill them through the
      // other branch.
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
    // An unchanged value ends here, so polling a unit object does not send a reload event each
    // time.
    if (*slot && **slot == v) return;
    *slot = v;
  }
  auto cfg = datx::params::NewFactorGroupCFG(factorDATA_->Position, factorDATA_->Speed, factorDATA_->Acc);
  if (!cfg) return;
  if (auto st = (*dat)->SetFactorGroupMode(*cfg); !st) return;
  emit(kEventReload, Json::array());
}

}  // namespace tunivo::uart
