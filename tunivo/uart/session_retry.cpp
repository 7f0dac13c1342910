// The runner's answer to a failed command: the error streak, and the retry
// that the policy decides.
#include "tunivo/uart/session.h"

#include <fmt/format.h>

#include "tunivo/uart/quality.h"
#include "tunivo/uart/retry_policy.h"
#include "tunivo/uart/session_internal.h"
#include "tunivo/uart/session_log.h"
#include "utilx/logx/logger.h"

namespace tunivo::uart {

using detail::hexOD;
using detail::S;
using detail::shownValue;
using utilx::logx::Args;

// A failure is reduced to ErrorFacts, DecideOnError picks the steps, and the rest carries them out
// in order: stop, pause, streak, retry. RunAgain goes through runCMDHeld, which comes back into
// this method, so c->Retry has to grow before each rerun for the recursion to end.
Uart::Outcome Uart::debounceError(const CMDPtr& cmd, Outcome o) {
  if (!o.err) {
    errorStreak_.store(0);
    state_.store(LinkState::Connected);
    // The cached value makes knownValue true for the next failing read of this object, which earns
    // it more retries: the tests count six requests instead of three.
    ivs_[cmd->Od()] = o.value;
    return o;
  }
  ErrorFacts f;
  // The streak is read before this failure is added to it. At 25 per unanswered request the ninth
  // failure sees 200 and pauses, the fifteenth sees 350 and stops.
  f.streak = errorStreak_.load();
  f.noAck = isNoAckError(o.err);
  f.retriable = !NeverRetried(o.err);
  f.kind = cmd->Kind();
  // Every kind but Other is a Cmd.
  Cmd* const c = f.kind == CmdKind::Other ? nullptr : static_cast<Cmd*>(cmd.get());
  f.retries = c ? c->Retry : 0;
  // Taken before the pause below marks the link Disconnected, so the pause does not count against
  // this failure's own retry. A rerun that fails inside the pause does see connected as false.
  f.connected = held_ && state_.load() == LinkState::Connected;
  f.aborted = cmd->IsAbort();
  switch (f.kind) {
    case CmdKind::Read: {
      f.knownValue = ivs_.count(c->OD) > 0;
      std::lock_guard lk(waveMu_);
      f.streaming = Waveing_ && Waveing_->McID == c->McID && Waveing_->Status == 2 && !Waveing_->IsAbort();
      break;
    }
    case CmdKind::Wave:
      f.captureDone = static_cast<WaveCmd&>(*c).Status == kWaveDoneStatus;
      break;
    case CmdKind::Waveing: {
      auto& wg = static_cast<WaveingCmd&>(*c);
      f.captureDone = wg.Status == kWaveingDoneStatus;
      f.stopRequested = wg.StopRequested.load();
      break;
    }
    default:
      break;
  }
  const ErrorDecision d = DecideOnError(f);

  bool streakPause = false;
  auto endPause = [&] {
    if (streakPause) state_.store(LinkState::Connected);
    streakPause = false;
  };
  if (d.streak == StreakStep::StopSession) {
    lg().Error("Trigger error streak 350, stop and disconnect .");
    if (f.kind == CmdKind::Waveing) {
      auto wc = std::static_pointer_cast<WaveingCmd>(cmd);
      if (clearWaveing(wc)) endForgotten(wc, held_.get());
    }
    // This only notes the stop. The client is still held here, so the stop itself is applied once
    // the command has let go of it.
    requestStop(false);
    broadAbort(true);
    ivs_.clear();
    return o;
  }
  if (d.streak == StreakStep::Pause) {
    lg().Error("Trigger error streak 200, sleep 150ms .");
    auto connected = LinkState::Connected;
    // The exchange succeeds only from Connected. If another thread has already changed the state,
    // it stays as it is and endPause will not turn it back to Connected.
    if (state_.compare_exchange_strong(connected, LinkState::Disconnected)) streakPause = true;
    (void)clock_->Sleep(abortCtx_, S().StreakPause);
  }
  if (f.noAck) {
    auto no = GetNo(cmd->GetMcID());
    lg().Warn("happen no ack", Args("mcId", cmd->GetMcID(), "no", no ? *no : 0, "errorStreak", f.streak, "noErr",
                                    no ? Error() : ErrNoNotFound));
  }
  errorStreak_.fetch_add(d.streakAdd);

  if (d.held == RetryHeld::NotConnected)
    lg().Warn("happen error, but not conn, break", Args("od", hexOD(cmd->Od()), "err", o.err));
  else if (d.held == RetryHeld::Streaming)
    lg().Debug("[R] cmd error during continuous wave stream, skip retry", Args("od", hexOD(cmd->Od()), "err", o.err));
  // For kind Other c is null, so the policy has to answer None for it.
  if (d.retry != RetryStep::None) ++c->Retry;
  switch (d.retry) {
    case RetryStep::None:
      break;
    case RetryStep::RunAgain: {
      if (f.kind == CmdKind::Write) {
        const auto& w = static_cast<const WCmd&>(*c);
        lg().Warn("[W] cmd happen error, retry-->", Args("od", fmt::format("{:X}", w.OD), "iv",
                                                         shownValue(w.OD, w.DATA), "retry", w.Retry, "err", o.err));
      } else {
        lg().Warn("[R] cmd happen error, retry-->",
                  Args("od", hexOD(cmd->Od()), "retry", c->Retry, "maxRetry", d.maxRetries, "err", o.err));
      }
      Outcome r = runCMDHeld(cmd);
      endPause();
      return r;
    }
    case RetryStep::Queue:
      if (f.kind == CmdKind::Wave) {
        const auto& wv = static_cast<const WaveCmd&>(*c);
        lg().Warn("[TakeWave] happen error, retry-->", Args("retry", wv.Retry, "status", wv.Status, "current",
                                                            wv.CurrentCount, "max", wv.MaxCount, "err", o.err));
      } else {
        const auto& wg = static_cast<const WaveingCmd&>(*c);
        lg().Warn("[Waveing] command error, retry", Args("retry", wg.Retry, "status", wg.Status.load(), "err", o.err));
      }
      (void)clock_->Sleep(abortCtx_, S().WaveRetryPause);
      // The step goes back to the end of level 2, so waiting writes of level 1 run before it. The
      // error of this attempt is still returned below.
      RunCMD(2, cmd);
      break;
    case RetryStep::GiveUpCapture: {
      auto wg = std::static_pointer_cast<WaveingCmd>(cmd);
      lg().Warn("[Waveing] command error, retry", Args("retry", wg->Retry, "status", wg->Status.load(), "err", o.err));
      if (clearWaveing(wg)) {
        emitWaveingFinal(*wg, o.err.Text());
        wg->EndCapture();
      }
      endPause();
      return o;
    }
  }
  // After a final failure the object counts as never read, so its next failing read gets the lower
  // retry limit.
  ivs_.erase(cmd->Od());
  endPause();
  return o;
}

}  // namespace tunivo::uart
