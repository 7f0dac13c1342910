/*
 * Decides what follows a failed command, without side effects: the caller applies the returned
 * streak step, streak weight and retry. The streak is judged first, because stopping the session
 * rules out any retry and pausing counts as disconnected.
 */
#include "tunivo/uart/retry_policy.h"

namespace tunivo::uart {

bool NeverRetried(const utilx::Error& err) {
  const auto& t = err.Text();
  return t.rfind("0x", 0) == 0 || t == "NO_IX" || t.find("continuous wave sample period") != std::string::npos;
}

ErrorDecision DecideOnError(const ErrorFacts& f) {
  ErrorDecision d;
  if (f.streak >= kStreakStopAt) {
    d.streak = StreakStep::StopSession;
    return d;
  }
  // Tests for equality, so a streak that jumps past this value causes no pause.
  if (f.streak == kStreakPauseAt) d.streak = StreakStep::Pause;
  d.streakAdd = f.noAck ? kNoAckStreakWeight : kErrorStreakWeight;
  // An error that is not retriable still adds to the streak.
  if (!f.retriable) return d;
  // The pause has marked the session disconnected.
  const bool connected = f.connected && d.streak != StreakStep::Pause;
  switch (f.kind) {
    case CmdKind::Read:
      if (!connected) {
        d.held = RetryHeld::NotConnected;
      } else if (f.streaming) {
        d.held = RetryHeld::Streaming;
      } else {
        d.maxRetries = f.knownValue ? kReadRetriesKnown : kReadRetriesFresh;
        if (f.retries < d.maxRetries) d.retry = RetryStep::RunAgain;
      }
      break;
    case CmdKind::Write:
      if (f.retries < kWriteRetries) d.retry = RetryStep::RunAgain;
      break;
    case CmdKind::Wave:
      if (!f.captureDone && !f.aborted) d.retry = RetryStep::Queue;
      break;
    case CmdKind::Waveing:
      // A finished, aborted or disconnected capture gets no retry; a requested stop limits the
      // remaining ones.
      if (f.captureDone || f.aborted || !connected) break;
      // Counted with the retry this failure adds.
      d.retry =
          !f.stopRequested || f.retries + 1 < kStoppingWaveingRetries ? RetryStep::Queue : RetryStep::GiveUpCapture;
      break;
    case CmdKind::Other:
      break;
  }
  return d;
}

}  // namespace tunivo::uart
