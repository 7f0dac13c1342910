/*
 * Checks the simulated motion behaviour from the outside: each test builds its own Sim, writes
 * objects as request frames at a chosen time, then reads objects at later times and compares them.
 * Time is an argument of every request, so nothing sleeps, and within one Sim the times never go
 * back. Write results are abort codes, with 0 for an accepted write. Most tests first call
 * EnableSlow, because the expected times and positions are worked out from its speed and ramps.
 * Only injected faults go round the frames, straight into the Motion object under the drive's
 * dictionary access.
 */
#include "tools/drivesim/motion.h"

#include <gtest/gtest.h>

#include "tools/drivesim/commissioning.h"
#include "tools/drivesim/drive.h"
#include "tools/drivesim/request_testing.h"
#include "tools/drivesim/memory_save.h"

namespace drivesim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::Got;

// A fixed start instead of the real clock, so results do not depend on when the tests run;
// expected times are offsets from it.
const Time kT0 = Time(std::chrono::seconds(1000));

// A drive with both behaviours, as the program runs it, spoken to in frames.
class Sim {
 public:
  // The 1 given to the drive here is the same 1 that Send passes to testing::Ask; change both
  // together.
  explicit Sim(MotionOptions o = {}) : drive_(DefaultDictionary(), 1) {
    AddCommissioning(drive_);
    motion_ = AddMotion(drive_, o);
  }

  Got Read(uint32_t key, Time now) { return Send(fn::kRead, key, 0, now); }
  // The cast keeps the low 32 bits, so a negative v travels as two's complement. The caller picks
  // the write width through code.
  uint32_t Write(uint32_t key, uint8_t code, int64_t v, Time now) { return Send(code, key, uint32_t(v), now).abort; }
  uint32_t W2(uint32_t key, int64_t v, Time now) { return Write(key, fn::kWrite2, v, now); }
  uint32_t W4(uint32_t key, int64_t v, Time now) { return Write(key, fn::kWrite4, v, now); }
  // Takes the low 32 bits as a signed number: 0xFFFFFFFF becomes -1, not 4294967295. Positions and
  // velocities need this as soon as they fall below zero.
  int64_t Int32(uint32_t key, Time now) { return int32_t(uint32_t(Read(key, now).value)); }
  // Keeps bits 0 to 6, the state bits, so that target reached (bit 10) or bit 12 cannot disturb a
  // comparison of states.
  int64_t Low(Time now) { return Read(od::kStatusWord, now).value & 0x7F; }
  Drive& drive() { return drive_; }
  Motion& motion() { return *motion_; }

  // Enabled over the control word with a slow profile: 10000 inc/s,
  // ramps of 20000 inc/s².
  void EnableSlow(Time now) {
    // ASSERT macros return from the function they stand in, so this helper has to stay void, and a
    // failure here ends EnableSlow but not the test that called it.
    ASSERT_EQ(W4(od::kProfileSpeed, 10000, now), 0u);
    ASSERT_EQ(W4(od::kProfileAcc, 20000, now), 0u);
    ASSERT_EQ(W4(od::kProfileDec, 20000, now), 0u);
    // 6 has to come before 47: the drive goes to ready (0x31) first, and 47 enables it only from
    // there.
    ASSERT_EQ(W2(od::kControlWord, 6, now), 0u);
    ASSERT_EQ(W2(od::kControlWord, 47, now), 0u);
    ASSERT_EQ(Low(now), 0x37);
  }

 private:
  Got Send(uint8_t code, uint32_t key, uint32_t data, Time now) {
    return testing::Ask(drive_, 1, code, key, data, now);
  }
  Drive drive_;
  std::shared_ptr<Motion> motion_;
};

TEST(Motion, ControlWordStateMachine) {
  struct Step {
    int64_t cw;
    int64_t low;  // status word & 0x7F after it
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // 47 is 0x2F, and without the quick stop bit (4) it is 43, so both quick stop cases enter the
  // same way and differ in how they leave. 0x37 has bit 5 (0x20) set and 0x17 has it clear.
  // Writing 47 again during a quick stop changes nothing; the state stays 0x17.
  const Case cases[] = {
      {"shutdown, enable, release", {{6, 0x31}, {47, 0x37}, {6, 0x31}}},
      {"switch on before enabling", {{6, 0x31}, {7, 0x33}, {15, 0x37}}},
      // Quick stop keeps the voltage: bit 5 clears, the drive leaves it
      // through the stop reset (22) back to ready.
      {"quick stop and stop reset", {{6, 0x31}, {47, 0x37}, {47 & ~4, 0x17}, {47, 0x17}, {22, 0x31}}},
      {"quick stop, then disable voltage and reset", {{6, 0x31}, {47, 0x37}, {43, 0x17}, {0, 0x50}, {22, 0x31}}},
      {"enable needs ready first", {{0, 0x50}, {47, 0x50}, {6, 0x31}, {47, 0x37}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new drive for each case, so no state carries over from the case before.
    Sim s;
    Time t = kT0;
    for (const auto& st : c.steps) {
      SCOPED_TRACE(st.cw);
      ASSERT_EQ(s.W2(od::kControlWord, st.cw, t), 0u);
      EXPECT_EQ(s.Low(t), st.low);
      t += 10ms;
    }
  }
}

TEST(Motion, PositionFollowsTheTargetWithTheProfile) {
  Sim s;
  s.EnableSlow(kT0);
  // Targets are set relative to the position read here, so the test does not depend on where the
  // motor starts.
  const int64_t x0 = s.Int32(od::kPosition, kT0);
  ASSERT_EQ(s.W4(od::kTargetPosition, x0 + 20000, kT0), 0u);
  // 0x103F is 47 (0x2F) with bits 4 and 12 added; bit 4 makes the drive take up the target.
  ASSERT_EQ(s.W2(od::kControlWord, 0x103F, kT0), 0u);
  // Half a second in: still ramping up (v = a t = 10000 at 0.5 s at most).
  const int64_t v1 = s.Int32(od::kVelocity, kT0 + 250ms);
  // At 250 ms the ramp gives 20000 * 0.25 = 5000 inc/s; the bounds leave room on both sides.
  EXPECT_GT(v1, 3000);
  EXPECT_LT(v1, 6000);
  EXPECT_EQ(s.Read(od::kStatusWord, kT0 + 250ms).value & (1 << 10), 0);
  // Never faster than the profile speed.
  EXPECT_LE(s.Int32(od::kVelocity, kT0 + 1000ms), 10000);
  // 20000 inc: 0.5 s up, 1.5 s flat, 0.5 s down.
  const Time done = kT0 + 2600ms;
  // Each ramp covers 2500 inc, which leaves 15000 for the flat part. The move ends at 2.5 s, so
  // this time is 100 ms past it.
  EXPECT_EQ(s.Int32(od::kPosition, done), x0 + 20000);
  EXPECT_EQ(s.Int32(od::kShownPosition, done), x0 + 20000);
  EXPECT_EQ(s.Int32(od::kVelocity, done), 0);
  EXPECT_NE(s.Read(od::kStatusWord, done).value & (1 << 10), 0);
  // A jog moves the target while bit 4 stays set: the motor follows.
  ASSERT_EQ(s.W4(od::kTargetPosition, x0, done), 0u);
  // No new control word is written for the way back. It is again 20000 inc and takes 2.5 s, so 3 s
  // is enough.
  EXPECT_LT(s.Int32(od::kPosition, done + 500ms), x0 + 20000);
  EXPECT_EQ(s.Int32(od::kPosition, done + 3s), x0);
}

TEST(Motion, QuickStopRampsDownShortOfTheTarget) {
  Sim s;
  s.EnableSlow(kT0);
  const int64_t x0 = s.Int32(od::kPosition, kT0);
  ASSERT_EQ(s.W4(od::kTargetPosition, x0 + 100000, kT0), 0u);
  ASSERT_EQ(s.W2(od::kControlWord, 0x103F, kT0), 0u);
  // After 1 s the motor runs at full speed, 7500 inc from the start. The ramp down adds 2500, so
  // it stops near x0 + 10000, far from the target.
  const Time stop = kT0 + 1s;
  ASSERT_EQ(s.W2(od::kControlWord, 0x103F & ~4, stop), 0u);
  EXPECT_EQ(s.Read(od::kStatusWord, stop).value & 0x20, 0);
  EXPECT_GT(s.Int32(od::kVelocity, stop + 100ms), 0);
  // 10000 inc/s down at 20000 inc/s²: half a second.
  const int64_t at = s.Int32(od::kPosition, stop + 600ms);
  EXPECT_EQ(s.Int32(od::kVelocity, stop + 600ms), 0);
  // The position must hold after the stop: the drive must not take up the old target again by
  // itself.
  EXPECT_EQ(s.Int32(od::kPosition, stop + 2s), at);
  EXPECT_LT(at, x0 + 100000);
}

TEST(Motion, ReversalRunsBetweenTheLimitsWithAPause) {
  Sim s;
  s.EnableSlow(kT0);
  const int64_t x0 = s.Int32(od::kPosition, kT0);
  ASSERT_EQ(s.W4(od::kTrialStart, x0, kT0), 0u);
  ASSERT_EQ(s.W4(od::kTrialEnd, x0 + 5000, kT0), 0u);
  ASSERT_EQ(s.W2(od::kPause, 300, kT0), 0u);
  ASSERT_EQ(s.Write(od::kReversal, fn::kWrite1, 4, kT0), 0u);
  ASSERT_EQ(s.W2(od::kControlWord, 0x103F, kT0), 0u);
  // 5000 inc as a triangle: 0.5 s up and 0.5 s down, then 300 ms at the end.
  EXPECT_NE(s.Read(od::kStatusWord, kT0 + 100ms).value & (1 << 12), 0);
  // The first leg ends at 1000 ms and the pause at 1300 ms, so the reads at 1100 and 1250 ms both
  // find the motor at the end. The way back ends at 2300 ms, and 2400 ms falls in the second
  // pause.
  EXPECT_EQ(s.Int32(od::kPosition, kT0 + 1100ms), x0 + 5000);
  EXPECT_EQ(s.Int32(od::kPosition, kT0 + 1250ms), x0 + 5000);
  EXPECT_LT(s.Int32(od::kPosition, kT0 + 1700ms), x0 + 5000);
  EXPECT_EQ(s.Int32(od::kPosition, kT0 + 2400ms), x0);
  // 47 ends the run where the motor stands.
  ASSERT_EQ(s.W2(od::kControlWord, 47, kT0 + 2900ms), 0u);
  EXPECT_EQ(s.Read(od::kStatusWord, kT0 + 2900ms).value & (1 << 12), 0);
}

TEST(Motion, SelfTestBitAfterEnabling) {
  Sim s({.selfTest = 200ms});
  s.EnableSlow(kT0);
  // Bit 3 (8) is set while the self test runs, here for 200 ms from enabling, and clear once it is
  // over.
  EXPECT_NE(s.Read(od::kSelfTest, kT0 + 100ms).value & 8, 0);
  EXPECT_EQ(s.Read(od::kSelfTest, kT0 + 250ms).value & 8, 0);
}

TEST(Motion, OfflineTuningSucceedsOrFailsAfterItsTime) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "succeeds");
    Sim s({.tuneTime = 1s, .tuneFails = fails});
    // Armed only while enabled (the drive starts enabled).
    ASSERT_EQ(s.W2(od::kControlWord, 6, kT0), 0u);
    EXPECT_NE(s.Write(od::kTuneCommand, fn::kWrite1, 1, kT0), 0u);
    s.EnableSlow(kT0);
    ASSERT_EQ(s.Write(od::kTuneCommand, fn::kWrite1, 1, kT0), 0u);
    // Sets the success bit by hand, so the check at 10 ms proves that starting a run clears it.
    ASSERT_EQ(s.W2(od::kTuneFlags, 1, kT0), 0u);  // a success of before
    ASSERT_EQ(s.Write(od::kReversal, fn::kWrite1, 4, kT0), 0u);
    ASSERT_EQ(s.W2(od::kControlWord, 0x103F, kT0), 0u);
    EXPECT_EQ(s.Read(od::kTuneFlags, kT0 + 10ms).value & 1, 0);
    // The command reads 1 until the tuning time is over and then drops to 0, whether the run
    // succeeded or failed.
    EXPECT_EQ(s.Read(od::kTuneCommand, kT0 + 900ms).value, 1);
    EXPECT_EQ(s.Read(od::kTuneCommand, kT0 + 1100ms).value, 0);
    EXPECT_EQ(s.Read(od::kTuneFlags, kT0 + 1100ms).value & 1, fails ? 0 : 1);
    EXPECT_EQ(s.Read(od::kTunedInertia, kT0 + 1100ms).value, fails ? 0 : 800);
    // The end of the tuning also ends the reversal run it used, so bit 12 is clear.
    EXPECT_EQ(s.Read(od::kStatusWord, kT0 + 1100ms).value & (1 << 12), 0);
  }
}

TEST(Motion, AnOfflineRunDrivesTheMotorUntilItsEndUnasked) {
  // Asked meanwhile or first after its end, the run has moved the motor.
  for (bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked meanwhile" : "first asked after its end");
    Sim s({.tuneTime = 1s});
    s.EnableSlow(kT0);
    const int64_t x0 = s.Int32(od::kPosition, kT0);
    ASSERT_EQ(s.W4(od::kTrialStart, x0, kT0), 0u);
    // 200000 inc is far more than the motor covers in 1 s (at most 7500), so it cannot be back at
    // x0 when the run ends.
    ASSERT_EQ(s.W4(od::kTrialEnd, x0 + 200000, kT0), 0u);
    ASSERT_EQ(s.Write(od::kTuneCommand, fn::kWrite1, 1, kT0), 0u);
    ASSERT_EQ(s.Write(od::kReversal, fn::kWrite1, 4, kT0), 0u);
    ASSERT_EQ(s.W2(od::kControlWord, 0x103F, kT0), 0u);
    if (asked) EXPECT_NE(s.Int32(od::kPosition, kT0 + 500ms), x0);
    // In the unasked case this is the first request since the start, so one step has to account
    // for both the movement and the end of the run.
    EXPECT_EQ(s.Read(od::kTuneFlags, kT0 + 1500ms).value & 1, 1);
    EXPECT_NE(s.Int32(od::kPosition, kT0 + 1500ms), x0);
  }
}

TEST(Motion, StoppedTuningNeverReportsSuccess) {
  Sim s({.tuneTime = 1s});
  s.EnableSlow(kT0);
  ASSERT_EQ(s.Write(od::kTuneCommand, fn::kWrite1, 1, kT0), 0u);
  ASSERT_EQ(s.Write(od::kReversal, fn::kWrite1, 4, kT0), 0u);
  ASSERT_EQ(s.W2(od::kControlWord, 0x103F, kT0), 0u);
  ASSERT_EQ(s.W2(od::kControlWord, 47, kT0 + 300ms), 0u);
  ASSERT_EQ(s.Write(od::kTuneCommand, fn::kWrite1, 0, kT0 + 300ms), 0u);
  // 2 s is well past the 1 s at which the run would have reported success had it not been stopped.
  EXPECT_EQ(s.Read(od::kTuneFlags, kT0 + 2s).value & 1, 0);
}

TEST(Motion, InjectedFaultAndFaultReset) {
  Sim s;
  s.EnableSlow(kT0);
  // Inject works on the dictionary itself, so it is called inside WithDictionary. The fault goes
  // first, which puts its record in 0x2610 and the warning's in 0x2611.
  s.drive().WithDictionary([&](Dictionary& d) {
    s.motion().Inject(d, {.code = 0x7305, .status1 = 0x0002, .minutes = 42}, kT0);
    s.motion().Inject(d, {.code = 0x5510, .minutes = std::nullopt, .warning = true}, kT0);
  });
  const int64_t sts = s.Read(od::kStatusWord, kT0).value;
  EXPECT_NE(sts & 0x08, 0);
  // The warning was injected later but must not replace the fault's error code.
  EXPECT_EQ(s.Read(od::kErrorCode, kT0).value, 0x7305);
  EXPECT_EQ(s.Read(od::kErrorStatus1, kT0).value, 2);
  // A key is the index followed by the subindex: 0x261001 is object 0x2610, subindex 1.
  EXPECT_EQ(s.Read(0x261001, kT0).value, 0x7305);
  EXPECT_EQ(s.Read(0x261007, kT0).value, 42);
  // The warning's record comes after the fault's.
  EXPECT_EQ(s.Read(0x261107, kT0).value, 43);
  EXPECT_EQ(s.Read(0x263004, kT0).value, 0x7305);
  EXPECT_EQ(s.Read(0x263204, kT0).value, 0x5510);
  // Enabling is refused while the fault stands.
  ASSERT_EQ(s.W2(od::kControlWord, 47, kT0), 0u);
  EXPECT_NE(s.Read(od::kStatusWord, kT0).value & 0x08, 0);
  // 134 is 0x86, that is 6 with the fault reset bit (0x80) added.
  ASSERT_EQ(s.W2(od::kControlWord, 134, kT0), 0u);
  EXPECT_EQ(s.Read(od::kControlWord, kT0).value, 134);
  ASSERT_EQ(s.W2(od::kControlWord, 6, kT0), 0u);
  EXPECT_EQ(s.Low(kT0), 0x31);
  EXPECT_EQ(s.Read(od::kErrorCode, kT0).value, 0);
  EXPECT_EQ(s.Read(0x263004, kT0).value, 0);
  // The history stays.
  EXPECT_EQ(s.Read(0x261001, kT0).value, 0x7305);
}

TEST(Motion, HistoryClearsOnlyAfterTheFactoryPassword) {
  Sim s({.factoryPassword = 777});
  s.drive().WithDictionary(
      [&](Dictionary& d) { s.motion().Inject(d, {.code = 0x2310, .minutes = std::nullopt}, kT0); });
  // Refused while no password has been given; below, a wrong one (776) must not unlock it either.
  EXPECT_NE(s.Write(od::kStoreCheck, fn::kWrite1, 5, kT0), 0u);
  ASSERT_EQ(s.W4(od::kPassword, 776, kT0), 0u);
  EXPECT_NE(s.Write(od::kStoreCheck, fn::kWrite1, 5, kT0), 0u);
  ASSERT_EQ(s.W4(od::kPassword, 777, kT0), 0u);
  ASSERT_EQ(s.Write(od::kStoreCheck, fn::kWrite1, 5, kT0), 0u);
  EXPECT_EQ(s.Read(0x261001, kT0).value, 0);
  EXPECT_EQ(s.Read(od::kStoreCheck, kT0).value, 0);
}

TEST(Motion, RestoreAndStoreSignaturesFinishOrNever) {
  struct Case {
    const char* what;
    bool never;
  };
  for (const auto& c : {Case{"done", false}, Case{"never", true}}) {
    SCOPED_TRACE(c.what);
    Sim s({.restoreTime = 200ms, .restoreNever = c.never, .storeNever = c.never});
    // The two signatures are not interchangeable: the restore object refuses the one for storing.
    EXPECT_NE(s.W4(od::kRestoreDefaults, kStoreSignature, kT0), 0u);
    ASSERT_EQ(s.W4(od::kRestoreDefaults, kRestoreSignature, kT0), 0u);
    EXPECT_EQ(s.Read(od::kRestoreDefaults, kT0 + 100ms).value, 0);
    // The object reads 0 while the work runs and 1 when it is done. With never set it must still
    // read 0 long after the 200 ms.
    EXPECT_EQ(s.Read(od::kRestoreDefaults, kT0 + 5s).value, c.never ? 0 : 1);
    ASSERT_EQ(s.W4(od::kStoreAll, kStoreSignature, kT0 + 5s), 0u);
    EXPECT_EQ(s.Read(od::kStoreAll, kT0 + 10s).value, c.never ? 0 : 1);
  }
}

}  // namespace
}  // namespace drivesim
