#pragma once
// What the runner does after a failed command: how the error counts towards
// the session's error streak, whether the streak pauses or stops the
// session, and whether the command runs again. Pure: the runner gathers the
// facts and carries out the decision.

#include "tunivo/uart/cmd.h"
#include "utilx/error.h"

namespace tunivo::uart {

// The error streak at which the runner pauses once, marking the session
// disconnected for the pause, so that a line that has just gone quiet is
// not flooded with retries.
inline constexpr int kStreakPauseAt = 200;
// The error streak at or past which the session stops and disconnects.
inline constexpr int kStreakStopAt = 350;
// What one error adds to the streak: a drive that does not answer at all
// counts far more than one that answers with an error.
inline constexpr int kNoAckStreakWeight = 25;
inline constexpr int kErrorStreakWeight = 1;
// Runs of a failed read beyond the first: more for an object whose value
// was read before, since it exists and the line is the likely fault.
inline constexpr int kReadRetriesKnown = 5;
inline constexpr int kReadRetriesFresh = 2;
inline constexpr int kWriteRetries = 2;
// A continuous capture that is being stopped is given up after this many
// failed steps.
inline constexpr int kStoppingWaveingRetries = 2;
// The capture states at which a failed step is not tried again.
inline constexpr int kWaveDoneStatus = 4;
inline constexpr int kWaveingDoneStatus = 5;

// Errors that another run would only repeat: the drive's own refusals
// ("0x..." abort codes), an object missing from the DAT and a sample period
// the drive cannot stream.
[[nodiscard]] bool NeverRetried(const utilx::Error& err);

enum class StreakStep {
  None,
  Pause,        // pause once, the session marked disconnected meanwhile
  StopSession,  // stop and disconnect; nothing of the command runs again
};

enum class RetryStep {
  None,
  RunAgain,       // run it again at once, in the same hold
  Queue,          // queue it again after a short pause (captures)
  GiveUpCapture,  // end the continuous capture with this error
};

// Why a read that could have run again did not.
enum class RetryHeld { No, NotConnected, Streaming };

struct ErrorFacts {
  int streak = 0;  // before this error
  bool noAck = false;
  bool retriable = true;  // !NeverRetried(err)
  CmdKind kind = CmdKind::Other;
  int retries = 0;           // runs so far beyond the first
  bool connected = true;     // the session has a client and is marked connected
  bool streaming = false;    // reads: the device's continuous capture is streaming
  bool knownValue = false;   // reads: a value of the object was read before
  bool captureDone = false;  // captures: the capture reached its last state
  bool aborted = false;
  bool stopRequested = false;  // continuous captures: a stop waits for it
};

struct ErrorDecision {
  StreakStep streak = StreakStep::None;
  int streakAdd = 0;
  RetryStep retry = RetryStep::None;  // every step but None counts one retry more
  int maxRetries = 0;                 // reads: the bound that applied
  RetryHeld held = RetryHeld::No;
  friend bool operator==(const ErrorDecision&, const ErrorDecision&) = default;
};

[[nodiscard]] ErrorDecision DecideOnError(const ErrorFacts& f);

}  // namespace tunivo::uart
