#pragma once
// The drive that moves: the control-word state machine (shutdown, switch on,
// enable operation, quick stop, fault reset), a motion model in which the
// actual position and velocity follow the target with the profile's speed and
// ramps or run back and forth between two limits, the self-test after
// enabling, tuning runs that end after a settable time with their results,
// faults put in from outside (codes, status words, history records, active
// lists), clearing the history, the restore-defaults and store signatures
// that finish or, when told to, never do, and the advanced tuning objects
// (notches, vibration suppression, filters), whose resets read 0 at once.
//
// Units are the drive's own: increments, increments/s and increments/s².

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/drivesim/behaviour.h"

namespace drivesim {

namespace od {
inline constexpr uint32_t kErrorCode = 0x603F00;
inline constexpr uint32_t kOpMode = 0x606000;
inline constexpr uint32_t kShownPosition = 0x606400;
inline constexpr uint32_t kTargetPosition = 0x607A00;
inline constexpr uint32_t kProfileSpeed = 0x608100;
inline constexpr uint32_t kProfileAcc = 0x608300;
inline constexpr uint32_t kProfileDec = 0x608400;
inline constexpr uint32_t kQuickStopOption = 0x605A00;
inline constexpr uint32_t kTrialEnd = 0x231001;
inline constexpr uint32_t kTrialStart = 0x231002;
inline constexpr uint32_t kReversal = 0x231003;
inline constexpr uint32_t kPause = 0x231004;
inline constexpr uint32_t kTuneCommand = 0x306002;  // 0 idle, 1 offline armed, 2 online
inline constexpr uint32_t kTuneFlags = 0x306003;    // bit 0: the last run succeeded
inline constexpr uint32_t kTuneOptions = 0x306007;  // bit 2 clear: online ends by itself
inline constexpr uint32_t kTunedInertia = 0x306009;
inline constexpr uint32_t kInertiaInUse = 0x306012;
inline constexpr uint32_t kSelfTest = 0x306024;  // bit 3 while the self-test runs
inline constexpr uint32_t kErrorStatus1 = 0x260100;
inline constexpr uint32_t kErrorStatus2 = 0x260200;
inline constexpr uint32_t kStoreCheck = 0x2FF002;  // 5 clears the error history
inline constexpr uint32_t kRestoreDefaults = 0x101101;
inline constexpr uint32_t kStoreAll = 0x101001;
inline constexpr uint32_t kNotchReset = 0x306714;
inline constexpr uint32_t kLowFreqReset = 0x30630A;
}  // namespace od

// "load", character codes least significant first.
inline constexpr uint32_t kRestoreSignature = 0x64616F6C;
inline constexpr int kHistoryRecords = 8;
inline constexpr int kActiveEntries = 8;

struct MotionOptions {
  std::chrono::milliseconds selfTest{300};
  std::chrono::milliseconds tuneTime{1500};
  bool tuneFails = false;
  std::chrono::milliseconds restoreTime{200};
  bool restoreNever = false;          // 0x1011:01 never reports done
  bool storeNever = false;            // 0x1010:01 never reports done
  uint32_t factoryPassword = 123456;  // what 0x2FFE:00 must be given before a history clear
};

// A fault put in from outside. Codes of 0 leave the lists alone.
struct InjectedFault {
  uint16_t code = 0;
  uint16_t status1 = 0, status2 = 0;
  // The time stamp of its history record (minutes); none: one more than the
  // newest record's.
  std::optional<uint32_t> minutes;
  bool warning = false;  // a warning goes to the warning list only: no fault state
};

class Motion : public Behaviour {
 public:
  explicit Motion(MotionOptions o = {}) : opts_(o) {}

  void BeforeRead(Dictionary& d, uint32_t key, BehaviourTime now) override;
  std::optional<uint32_t> BeforeWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) override;
  void AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) override;
  std::optional<uint8_t> OnBoot(Dictionary& d, BehaviourTime now) override;

  // Called under the drive's lock (Drive::WithDictionary).
  void SetOptions(const MotionOptions& o) { opts_ = o; }
  const MotionOptions& Options() const { return opts_; }
  void Inject(Dictionary& d, const InjectedFault& f, BehaviourTime now);
  // Brings the model up to now.
  void Step(Dictionary& d, BehaviourTime now) {
    init(d, now);
    advance(d, now);
  }

  // The objects this behaviour needs, added where the dictionary lacks them.
  static void AddObjects(Dictionary& d);

  enum class State { SwitchOnDisabled, Ready, SwitchedOn, Enabled, QuickStop, Fault };
  State CurrentState() const { return state_; }

 private:
  void init(Dictionary& d, BehaviourTime now);
  void follow(Dictionary& d);
  void enter(Dictionary& d, State s, BehaviourTime now);
  void control(Dictionary& d, int64_t cw, BehaviourTime now);
  void advance(Dictionary& d, BehaviourTime now);
  void integrate(Dictionary& d, double secs);
  void stepOnce(double dt, double target, double speed, double acc, double dec);
  void endTuning(Dictionary& d, bool ok);
  void show(Dictionary& d);
  void clearHistory(Dictionary& d);

  MotionOptions opts_;
  bool inited_ = false;
  State state_ = State::SwitchOnDisabled;
  int64_t shownLow_ = -1;
  // The motor is ours once the control word enabled it; enabled through the
  // enable object it belongs to the commissioning behaviour.
  bool driving_ = false;
  BehaviourTime last_{};
  double x_ = 0, v_ = 0;
  bool braking_ = false;  // quick stop: down to standstill, target ignored
  double latched_ = 0;    // the target taken with the last new set-point
  // Back and forth between the limits.
  bool towardsEnd_ = true;
  std::optional<BehaviourTime> pauseUntil_;
  std::optional<BehaviourTime> selfTestUntil_;
  std::optional<BehaviourTime> tuneUntil_;
  int tuneKind_ = 0;  // 1 offline, 2 online
  std::optional<BehaviourTime> restoreDone_;
  bool storeStuck_ = false;
  uint32_t lastPassword_ = 0;
  int nextRecord_ = 0;
};

class Drive;
// Adds the motion behaviour (after the commissioning one, so the motion
// model has the last word on the feedback it drives) and its objects.
std::shared_ptr<Motion> AddMotion(Drive& drive, MotionOptions o = {});

}  // namespace drivesim
