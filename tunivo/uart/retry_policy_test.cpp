// The runner's decision after a failed command, from the facts it gathers.
#include <gtest/gtest.h>

#include "tunivo/uart/retry_policy.h"

namespace tunivo::uart {
namespace {

// The defaults of ErrorFacts describe the first failure of a retriable command on a live
// connection with a streak of 0, so a case built from here has to change only the facts it is
// about.
ErrorFacts facts(CmdKind kind) {
  ErrorFacts f;
  f.kind = kind;
  return f;
}

TEST(RetryPolicy, DecidesStreakAndRetryFromTheFacts) {
  using enum CmdKind;
  using S = StreakStep;
  using R = RetryStep;
  struct Case {
    const char* name;
    ErrorFacts f;
    // Filled by position in the rows below: streak step, amount added, retry step, bound, reason
    // held. Reordering the fields of ErrorDecision would change what the rows mean.
    ErrorDecision want;
  };
  // Works on a copy, so the cases share no state. change has to take its argument by reference, or
  // the edit would not reach that copy.
  auto with = [](CmdKind k, auto change) {
    ErrorFacts f = facts(k);
    change(f);
    return f;
  };
  // retries counts runs beyond the first: a fresh read failing with retries at 2 has run three
  // times and ends, a known one goes on until retries is 5. The streak is its value before the
  // error, so 200 pauses while 199 and 201 do not, and from 350 on nothing is added or retried. A
  // stopping capture counts the step that just failed: with a limit of 2 it is queued at retries 0
  // and given up at 1. maxRetries is expected to be nonzero only for reads that got as far as
  // their bound.
  const Case cases[] = {
      {"fresh read runs again", facts(Read), {S::None, 1, R::RunAgain, kReadRetriesFresh, RetryHeld::No}},
      {"fresh read gives up at its bound",
       with(Read, [](auto& f) { f.retries = kReadRetriesFresh; }),
       {S::None, 1, R::None, kReadRetriesFresh, RetryHeld::No}},
      {"known read has the longer bound",
       with(Read, [](auto& f) { f.knownValue = true, f.retries = kReadRetriesFresh; }),
       {S::None, 1, R::RunAgain, kReadRetriesKnown, RetryHeld::No}},
      {"known read gives up at its bound",
       with(Read, [](auto& f) { f.knownValue = true, f.retries = kReadRetriesKnown; }),
       {S::None, 1, R::None, kReadRetriesKnown, RetryHeld::No}},
      {"read without connection",
       with(Read, [](auto& f) { f.connected = false; }),
       {S::None, 1, R::None, 0, RetryHeld::NotConnected}},
      {"read while the device streams",
       with(Read, [](auto& f) { f.streaming = true; }),
       {S::None, 1, R::None, 0, RetryHeld::Streaming}},
      {"no answer weighs more",
       with(Read, [](auto& f) { f.noAck = true; }),
       {S::None, kNoAckStreakWeight, R::RunAgain, kReadRetriesFresh, RetryHeld::No}},
      {"refusal is never retried",
       with(Read, [](auto& f) { f.retriable = false; }),
       {S::None, 1, R::None, 0, RetryHeld::No}},
      {"pause at its threshold, the read held by it",
       with(Read, [](auto& f) { f.streak = kStreakPauseAt; }),
       {S::Pause, 1, R::None, 0, RetryHeld::NotConnected}},
      {"no pause just below",
       with(Read, [](auto& f) { f.streak = kStreakPauseAt - 1; }),
       {S::None, 1, R::RunAgain, kReadRetriesFresh, RetryHeld::No}},
      {"no second pause just above",
       with(Read, [](auto& f) { f.streak = kStreakPauseAt + 1; }),
       {S::None, 1, R::RunAgain, kReadRetriesFresh, RetryHeld::No}},
      {"stop at its threshold",
       with(Read, [](auto& f) { f.streak = kStreakStopAt; }),
       {S::StopSession, 0, R::None, 0, RetryHeld::No}},
      {"stop past it, nothing retried",
       with(Write, [](auto& f) { f.streak = kStreakStopAt + 40; }),
       {S::StopSession, 0, R::None, 0, RetryHeld::No}},
      {"write runs again",
       with(Write, [](auto& f) { f.retries = kWriteRetries - 1; }),
       {S::None, 1, R::RunAgain, 0, RetryHeld::No}},
      {"write gives up at its bound",
       with(Write, [](auto& f) { f.retries = kWriteRetries; }),
       {S::None, 1, R::None, 0, RetryHeld::No}},
      {"write does not look at the connection",
       with(Write, [](auto& f) { f.connected = false; }),
       {S::None, 1, R::RunAgain, 0, RetryHeld::No}},
      {"one-shot capture is queued again without bound",
       with(Wave, [](auto& f) { f.retries = 40, f.connected = false; }),
       {S::None, 1, R::Queue, 0, RetryHeld::No}},
      {"finished one-shot capture",
       with(Wave, [](auto& f) { f.captureDone = true; }),
       {S::None, 1, R::None, 0, RetryHeld::No}},
      {"aborted one-shot capture",
       with(Wave, [](auto& f) { f.aborted = true; }),
       {S::None, 1, R::None, 0, RetryHeld::No}},
      {"continuous capture is queued again",
       with(Waveing, [](auto& f) { f.retries = 40; }),
       {S::None, 1, R::Queue, 0, RetryHeld::No}},
      {"stopping capture has one more try",
       with(Waveing, [](auto& f) { f.stopRequested = true; }),
       {S::None, 1, R::Queue, 0, RetryHeld::No}},
      {"stopping capture is then given up",
       with(Waveing, [](auto& f) { f.stopRequested = true, f.retries = kStoppingWaveingRetries - 1; }),
       {S::None, 1, R::GiveUpCapture, 0, RetryHeld::No}},
      {"continuous capture without connection",
       with(Waveing, [](auto& f) { f.connected = false; }),
       {S::None, 1, R::None, 0, RetryHeld::No}},
      {"continuous capture during the pause",
       with(Waveing, [](auto& f) { f.streak = kStreakPauseAt; }),
       {S::Pause, 1, R::None, 0, RetryHeld::No}},
      {"finished continuous capture",
       with(Waveing, [](auto& f) { f.captureDone = true; }),
       {S::None, 1, R::None, 0, RetryHeld::No}},
      {"aborted continuous capture",
       with(Waveing, [](auto& f) { f.aborted = true; }),
       {S::None, 1, R::None, 0, RetryHeld::No}},
      {"other kinds only count", facts(Other), {S::None, 1, R::None, 0, RetryHeld::No}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and comparing field by
  // field with the row's name shows which part of which decision differs.
  for (const auto& c : cases) {
    const ErrorDecision got = DecideOnError(c.f);
    EXPECT_EQ(got.streak, c.want.streak) << c.name;
    EXPECT_EQ(got.streakAdd, c.want.streakAdd) << c.name;
    EXPECT_EQ(got.retry, c.want.retry) << c.name;
    EXPECT_EQ(got.maxRetries, c.want.maxRetries) << c.name;
    EXPECT_EQ(got.held, c.want.held) << c.name;
  }
}

TEST(RetryPolicy, TellsErrorsThatAnotherRunWouldRepeat) {
  struct Case {
    const char* text;
    bool never;
  };
  // The false rows mark the edges of the match: NO_IX2 shows that NO_IX must not match as a mere
  // prefix, and timeout 0x10 that a 0x later in the text does not make an abort code.
  const Case cases[] = {
      {"0x06010002", true}, {"NO_IX", true},   {"continuous wave sample period 3 below the drive's minimum", true},
      {"NG_DTX", false},    {"no ack", false}, {"timeout 0x10", false},
      {"NO_IX2", false}};
  // The error is built from its text alone, so rewording such an error where it is raised can
  // change whether its command is retried.
  for (const auto& c : cases) EXPECT_EQ(NeverRetried(utilx::Error::New(c.text)), c.never) << c.text;
}

}  // namespace
}  // namespace tunivo::uart
