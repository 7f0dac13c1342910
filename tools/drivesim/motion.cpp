/*
 * Simulates a drive's motion on top of its object dictionary. Model time passes only when it is
 * called: BeforeRead, BeforeWrite, Step and Inject run init() and then advance(), which integrates
 * the gap since last_ and finishes expired timers. AfterWrite acts on the written value; control
 * words go through control() to enter(), which changes state_ and the status word together. While
 * driving_ is set, integrate() moves x_ and v_ in small steps and show() publishes them as
 * feedback. In the other direction, follow() takes a status word changed by someone else as the
 * new state.
 */
#include "tools/drivesim/motion.h"

#include <algorithm>
#include <cmath>

#include "tools/drivesim/commissioning.h"
#include "tools/drivesim/drive.h"
#include "tools/drivesim/memory_save.h"

namespace drivesim {

namespace {

constexpr int64_t kStateMask = 0x7F;
// Status words of the states (bit 4, voltage enabled, always set).
constexpr int64_t kLowOf[] = {0x50, 0x31, 0x33, 0x37, 0x17, 0x38};
constexpr int64_t kTargetReached = 1 << 10;
constexpr int64_t kMoving = 1 << 12;
constexpr int64_t kSelfTestBit = 1 << 3;
constexpr uint32_t kClearHistory = 5;
constexpr double kStep = 0.001;     // s: the model's integration step
constexpr double kMaxCatchUp = 30;  // s: a longer gap jumps to the end state

// A missing object reads as the fallback, so the model runs on with 0 instead of failing.
int64_t get(const Dictionary& d, uint32_t key, int64_t otherwise = 0) {
  auto v = d.GetInt(key);
  return v ? *v : otherwise;
}
// The result is dropped on purpose: a refused or missing object never stops the model.
void set(Dictionary& d, uint32_t key, int64_t v) { (void)d.SetInt(key, v); }

uint32_t historyKey(int record, int field) { return OdKey(uint16_t(0x2610 + record), uint8_t(field)); }
// Entries sit at subindices 4 to 11 of the list's index.
uint32_t activeKey(bool warning, int i) { return OdKey(warning ? 0x2632 : 0x2630, uint8_t(4 + i)); }

// One row of the object table. The key holds the index above the low byte and the subindex in it:
// 0x306005 is index 0x3060, subindex 5.
struct Def {
  uint32_t key;
  DataType type;
  Access access;
  int64_t value, min, max;
  const char* name;
};

// Defaults and limits as the demo DATs have them.
constexpr int64_t kI32Min = -2147483647, kI32Max = 2147483647;
// The profile defaults fit together: 1310720 increments/s is 600 rpm at the 131072 increments per
// turn used in Inject(), and 13107200 increments/s² reaches that speed in 0.1 s.
const Def kDefs[] = {
    {od::kOpMode, DataType::Integer8, Access::ReadWrite, 1, -128, 127, "Modes of operation"},
    {0x606100, DataType::Integer8, Access::ReadOnly, 1, -128, 127, "Modes of operation display"},
    {od::kTargetPosition, DataType::Integer32, Access::ReadWrite, 0, kI32Min, kI32Max, "Target position"},
    {od::kProfileSpeed, DataType::Unsigned32, Access::ReadWrite, 1310720, 0, kI32Max, "Profile velocity"},
    {od::kProfileAcc, DataType::Unsigned32, Access::ReadWrite, 13107200, 1, kI32Max, "Profile acceleration"},
    {od::kProfileDec, DataType::Unsigned32, Access::ReadWrite, 13107200, 1, kI32Max, "Profile deceleration"},
    {od::kQuickStopOption, DataType::Integer16, Access::ReadWrite, 2, 0, 32767, "Quick stop option code"},
    {0x607300, DataType::Unsigned16, Access::ReadWrite, 3000, 0, 65535, "Max current"},
    {od::kTrialEnd, DataType::Integer32, Access::ReadWrite, 100000, kI32Min, kI32Max, "Trial run end point"},
    {od::kTrialStart, DataType::Integer32, Access::ReadWrite, 0, kI32Min, kI32Max, "Trial run start point"},
    {od::kReversal, DataType::Unsigned8, Access::ReadWrite, 0, 0, 4, "Automatic reversal mode"},
    {od::kPause, DataType::Unsigned16, Access::ReadWrite, 500, 0, 10000, "Pause time at each end"},
    {0x306001, DataType::Unsigned8, Access::ReadWrite, 0, 0, 2, "Load type"},
    {od::kTuneCommand, DataType::Unsigned8, Access::ReadWrite, 0, 0, 2, "Tuning command"},
    {od::kTuneFlags, DataType::Unsigned16, Access::ReadWrite, 0, 0, 65535, "Tuning flags"},
    {0x306004, DataType::Unsigned16, Access::ReadWrite, 0x08, 0, 0x0F, "Stiffness options"},
    {0x306005, DataType::Unsigned8, Access::ReadWrite, 12, 0, 32, "Stiffness"},
    {0x306006, DataType::Unsigned8, Access::ReadWrite, 5, 0, 10, "Stiffness fine adjustment"},
    {od::kTuneOptions, DataType::Unsigned16, Access::ReadWrite, 0x05, 0, 0xFF, "Tuning options"},
    {0x306008, DataType::Unsigned32, Access::ReadOnly, 0, 0, kI32Max, "Load inertia"},
    {od::kTunedInertia, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Tuned inertia ratio"},
    {0x30600A, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Position loop gain"},
    {0x30600B, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Speed loop gain"},
    {0x30600C, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Speed loop integral gain"},
    {od::kInertiaInUse, DataType::Unsigned16, Access::ReadWrite, 100, 0, 10000, "Inertia ratio"},
    {0x306013, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Position loop gain in use"},
    {0x306014, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Speed loop gain in use"},
    {0x306015, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Speed loop integral gain in use"},
    {od::kSelfTest, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Self-test flags"},
    {0x306026, DataType::Unsigned8, Access::ReadWrite, 1, 0, 1, "Gain adjustment mode"},
    {0x306701, DataType::Unsigned16, Access::ReadWrite, 0, 0, 65535, "Notch 1 configuration"},
    {0x306702, DataType::Unsigned16, Access::ReadWrite, 15000, 0, 65535, "Notch 1 frequency"},
    {0x306705, DataType::Unsigned16, Access::ReadWrite, 0, 0, 65535, "Notch 2 configuration"},
    {0x306706, DataType::Unsigned16, Access::ReadWrite, 15000, 0, 65535, "Notch 2 frequency"},
    {0x2FF010, DataType::Unsigned16, Access::ReadOnly, 12, 0, 65535, "Motor load ratio"},
    {0x2FF011, DataType::Unsigned16, Access::ReadOnly, 9, 0, 65535, "Drive load ratio"},
    {od::kErrorStatus1, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Error status 1"},
    {od::kErrorStatus2, DataType::Unsigned16, Access::ReadOnly, 0, 0, 65535, "Error status 2"},
    {0x260501, DataType::Unsigned16, Access::ReadWrite, 0xFFFF, 0, 65535, "Error mask 1"},
    {0x260504, DataType::Unsigned16, Access::ReadWrite, 0xFFFF, 0, 65535, "Error mask 2"},
    {0x269000, DataType::Unsigned8, Access::ReadWrite, 0, 0, 255, "Encoder reset"},
    {od::kRestoreDefaults, DataType::Unsigned32, Access::ReadWrite, 1, 0, 0xFFFFFFFF, "Restore default parameters"},
    // The advanced tuning parameters: notches, vibration suppression,
    // filters, input shaping and feed-forward.
    {0x306703, DataType::Unsigned16, Access::ReadWrite, 2, 0, 20, "Notch filter 1 width level"},
    {0x306704, DataType::Unsigned16, Access::ReadWrite, 0, 0, 99, "Notch filter 1 depth level"},
    {0x306707, DataType::Unsigned16, Access::ReadWrite, 2, 0, 20, "Notch filter 2 width level"},
    {0x306708, DataType::Unsigned16, Access::ReadWrite, 0, 0, 99, "Notch filter 2 depth level"},
    {0x306709, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1, "Notch filter 3 configuration"},
    {0x30670A, DataType::Unsigned16, Access::ReadWrite, 15000, 50, 15000, "Notch filter 3 frequency"},
    {0x30670B, DataType::Unsigned16, Access::ReadWrite, 2, 0, 20, "Notch filter 3 width level"},
    {0x30670C, DataType::Unsigned16, Access::ReadWrite, 0, 0, 99, "Notch filter 3 depth level"},
    {0x306711, DataType::Unsigned16, Access::ReadWrite, 0, 0, 15000, "Resonance frequency"},
    {0x306712, DataType::Unsigned16, Access::ReadWrite, 50, 0, 1000, "Detection current threshold"},
    {0x306713, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1, "Notch automatic reset"},
    {od::kNotchReset, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1, "Notch reset"},
    {0x306715, DataType::Unsigned16, Access::ReadWrite, 0, 0, 3, "Resonance detection state"},
    {0x306201, DataType::Unsigned16, Access::ReadWrite, 0, 0, 3, "A-type suppression mode"},
    {0x306202, DataType::Unsigned16, Access::ReadWrite, 1000, 10, 2000, "A-type suppression frequency"},
    {0x306203, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "Low-pass compensation"},
    {0x306204, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "High-pass compensation"},
    {0x306205, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "Vibration damping gain"},
    {0x306301, DataType::Unsigned16, Access::ReadWrite, 0, 0, 3, "Low-frequency suppression switches"},
    {0x306303, DataType::Unsigned8, Access::ReadWrite, 1, 0, 1, "Low-frequency suppression manual"},
    {0x306304, DataType::Unsigned8, Access::ReadWrite, 0, 0, 10, "Vibration frequency attenuation level"},
    {0x306306, DataType::Unsigned16, Access::ReadWrite, 100, 0, 1000, "Low-frequency suppression gain"},
    {od::kLowFreqReset, DataType::Unsigned16, Access::ReadWrite, 0, 0, 3, "Low-frequency suppression reset"},
    {0x306401, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1, "Input shaper switch"},
    {0x306402, DataType::Unsigned16, Access::ReadWrite, 100, 1, 2000, "Input shaper vibration frequency"},
    {0x306403, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "Input shaper damping ratio"},
    {0x306404, DataType::Unsigned16, Access::ReadWrite, 100, 0, 100, "Input shaper amplitude limit"},
    {0x306405, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "Input shaper delay"},
    {0x306501, DataType::Unsigned8, Access::ReadWrite, 0, 0, 1, "Command filter switch"},
    {0x306502, DataType::Unsigned16, Access::ReadWrite, 1000, 10, 5000, "Command filter cut-off frequency"},
    {0x60F905, DataType::Unsigned16, Access::ReadWrite, 2000, 10, 20000, "Velocity feedback filter"},
    {0x60F906, DataType::Unsigned16, Access::ReadWrite, 0, 0, 0xFF, "Velocity loop options"},
    {0x60F915, DataType::Unsigned16, Access::ReadWrite, 0, 0, 10000, "Output filter"},
    {0x60FB02, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "Velocity feed-forward"},
    {0x60FB03, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "Acceleration feed-forward"},
    {0x60FB05, DataType::Unsigned16, Access::ReadWrite, 0, 0, 1000, "S-curve smoothing factor"},
};

}  // namespace

void Motion::AddObjects(Dictionary& d) {
  for (const Def& f : kDefs) {
    // An object that is already there keeps its value, type and limits; the table only fills gaps.
    if (d.Find(f.key)) continue;
    Object o;
    o.index = uint16_t(f.key >> 8);
    o.sub = uint8_t(f.key);
    o.type = f.type;
    o.access = f.access;
    o.value = f.value;
    o.min = f.min;
    o.max = f.max;
    o.name = f.name;
    (void)d.Add(std::move(o));
  }
  // In the order of the record's subindices 1 to 9. Inject() fills its values in the same order,
  // so the two lists must change together.
  const char* fields[] = {"Error code", "Bus voltage",       "Speed",
                          "Current",    "Drive temperature", "Mode",
                          "Time stamp", "PWM state",         "Encoder temperature"};
  for (int r = 0; r < kHistoryRecords; ++r)
    for (int f = 1; f <= 9; ++f) {
      if (d.Find(historyKey(r, f))) continue;
      Object o;
      o.index = uint16_t(0x2610 + r);
      o.sub = uint8_t(f);
      // The error code and the time stamp need 32 bits; the other fields are signed 16-bit values.
      o.type = f == 1 || f == 7 ? DataType::Unsigned32 : DataType::Integer16;
      o.access = Access::ReadOnly;
      o.min = DataTypeMin(o.type);
      o.max = DataTypeMax(o.type);
      o.name = fields[f - 1];
      (void)d.Add(std::move(o));
    }
  for (bool warning : {false, true})
    for (int i = 0; i < kActiveEntries; ++i) {
      if (d.Find(activeKey(warning, i))) continue;
      Object o;
      o.index = warning ? 0x2632 : 0x2630;
      o.sub = uint8_t(4 + i);
      o.type = DataType::Unsigned32;
      o.access = Access::ReadOnly;
      o.min = 0;
      o.max = DataTypeMax(o.type);
      o.name = warning ? "Active warning" : "Active fault";
      (void)d.Add(std::move(o));
    }
  // The store-check command takes more than the serial number's save.
  if (Object* o = d.Find(od::kStoreCheck)) o->max = std::max<int64_t>(o->max, 10);
}

// Takes the start values from the dictionary on the first call, since the constructor has none to
// read. Later calls return at once.
void Motion::init(Dictionary& d, BehaviourTime now) {
  if (inited_) return;
  inited_ = true;
  // Without this the first advance() would measure a gap from the clock's default time point.
  last_ = now;
  // The casts read the low 32 bits as signed, so a position stored as 0xFFFFFFFF becomes -1.
  x_ = double(int32_t(uint32_t(get(d, od::kPosition))));
  latched_ = x_;
  follow(d);
}

// A status word set from outside (the control channel, the commissioning
// behaviour's enable object) is taken as the drive's state.
void Motion::follow(Dictionary& d) {
  const int64_t low = get(d, od::kStatusWord) & kStateMask;
  // enter() notes the bits it wrote in shownLow_, so the model's own changes stop here and only
  // outside ones pass. The initial -1 equals no masked value, so the first call always goes
  // through.
  if (low == shownLow_) return;
  shownLow_ = low;
  // A state set from outside does not hand over the motor: driving_ comes back only through
  // enter(), that is, through a control word.
  driving_ = false;
  braking_ = false;
  // The fault bit decides first. The mask 0x6F leaves out bit 4, so 0x37 and 0x27 both count as
  // enabled.
  if (low & 0x08) state_ = State::Fault;
  else if ((low & 0x6F) == 0x27) state_ = State::Enabled;
  else if ((low & 0x6F) == 0x23) state_ = State::SwitchedOn;
  else if ((low & 0x6F) == 0x21) state_ = State::Ready;
  else if ((low & 0x6F) == 0x07) state_ = State::QuickStop;
  else state_ = State::SwitchOnDisabled;
  // Someone else may have moved the motor meanwhile, so the position is read again rather than
  // carried on.
  x_ = double(int32_t(uint32_t(get(d, od::kPosition))));
  v_ = 0;
  // Enabled through the enable object: the control word says so as well,
  // so that a quick stop read from it and written back keeps the voltage.
  if (state_ == State::Enabled && !(get(d, od::kControlWord) & 0x08)) set(d, od::kControlWord, 0x0F);
}

// Makes s the state and brings the status word, the ownership of the motor and the self-test into
// line with it. It does not check whether the transition is allowed; control() does that.
void Motion::enter(Dictionary& d, State s, BehaviourTime now) {
  const State was = state_;
  state_ = s;
  // Indexed by the enum's value, so kLowOf must keep the order of State.
  const int64_t low = kLowOf[int(s)];
  // Bits above the state bits survive, except that bit 12 is dropped on leaving Enabled.
  const int64_t keep = s == State::Enabled ? ~kStateMask : ~(kStateMask | kMoving);
  set(d, od::kStatusWord, (get(d, od::kStatusWord) & keep) | low);
  // Otherwise the next follow() would take this change for one from outside and clear driving_ and
  // v_.
  shownLow_ = low;
  if (s == State::Enabled && !driving_) {
    // Enabled here or through the enable object: the model drives from now.
    driving_ = true;
    // The model takes over from the position shown, at standstill and with that position as its
    // target, so enabling alone causes no movement. While it is already driving this is skipped,
    // and a repeated enable word does not interrupt a move.
    x_ = double(int32_t(uint32_t(get(d, od::kPosition))));
    v_ = 0;
    latched_ = x_;
    pauseUntil_.reset();
  }
  // Enabling words are written again for each new set-point; only a real change into Enabled
  // starts the self-test. A self-test time of 0 leaves it out.
  if (s == State::Enabled && was != State::Enabled && was != State::QuickStop) {
    if (opts_.selfTest.count() > 0) {
      selfTestUntil_ = now + opts_.selfTest;
      set(d, od::kSelfTest, get(d, od::kSelfTest) | kSelfTestBit);
    }
  }
  // QuickStop keeps driving_, because its ramp still has to be integrated.
  if (s != State::Enabled && s != State::QuickStop) {
    // Released or faulted: the shaft is free, nothing drives it on.
    if (driving_) {
      // The feedback is zeroed only if the model was driving; otherwise it belongs to another
      // behaviour.
      v_ = 0;
      set(d, od::kVelocity, 0);
      set(d, od::kCurrent, 0);
    }
    driving_ = false;
    braking_ = false;
    selfTestUntil_.reset();
    set(d, od::kSelfTest, get(d, od::kSelfTest) & ~kSelfTestBit);
    // An offline run needs the enabled motor, so it ends here as failed. An online run keeps its
    // timer.
    if (tuneUntil_ && tuneKind_ == 1) endTuning(d, false);
  }
}

// Tests the bits by priority: fault acknowledge, voltage (bit 1), quick stop (bit 2), then the
// switch-on bits. From switched off, 0x06 leads to Ready, 0x07 to SwitchedOn and 0x0F to Enabled.
void Motion::control(Dictionary& d, int64_t cw, BehaviourTime now) {
  if (state_ == State::Fault) {
    // Bit 7 acknowledges the fault; the drive then waits switched off.
    if (cw & 0x80) {
      set(d, od::kErrorCode, 0);
      set(d, od::kErrorStatus1, 0);
      set(d, od::kErrorStatus2, 0);
      // Only the active faults go; active warnings and the history records stay.
      for (int i = 0; i < kActiveEntries; ++i) set(d, activeKey(false, i), 0);
      enter(d, State::SwitchOnDisabled, now);
    }
    // In Fault no other command gets through, not even a shutdown.
    return;
  }
  // Without voltage there is no ramp: even a running quick stop is cut off at once.
  if (!(cw & 0x02)) {
    enter(d, State::SwitchOnDisabled, now);
    return;
  }
  if (!(cw & 0x04)) {
    // Only an enabled drive ramps down. Ready and SwitchedOn drop to SwitchOnDisabled, and a quick
    // stop already under way is not restarted.
    if (state_ == State::Enabled) {
      braking_ = true;
      enter(d, State::QuickStop, now);
    } else if (state_ != State::QuickStop) {
      enter(d, State::SwitchOnDisabled, now);
    }
    return;
  }
  // Bits 1 and 2 are known to be set here, so bit 2 is left out of the mask: 0x06 gives 0x02, 0x0F
  // gives 0x0B. What remains for the default is 0x0A, enable without switch on, which is ignored.
  switch (cw & 0x0B) {
    case 0x02:  // shutdown (bits 1 and 2)
      enter(d, State::Ready, now);
      return;
    case 0x03:  // switch on
      // Ignored when switched off: a shutdown word must have led to Ready first.
      if (state_ == State::Ready || state_ == State::Enabled) enter(d, State::SwitchedOn, now);
      return;
    case 0x0B:  // enable operation
      if (state_ == State::Ready || state_ == State::SwitchedOn || state_ == State::Enabled) {
        // Must come before the target is taken, since taking over the motor sets latched_ to the
        // present position and would overwrite it.
        enter(d, State::Enabled, now);
        // A new set-point (bit 4) takes the target.
        if (cw & 0x10) latched_ = double(int32_t(uint32_t(get(d, od::kTargetPosition))));
      }
      return;
    default:
      return;
  }
}

// Catching up before the read makes position, status and timers belong to now, however long ago
// the last request was.
void Motion::BeforeRead(Dictionary& d, uint32_t key, BehaviourTime now) {
  init(d, now);
  advance(d, now);
  // Repeated at each read, so a completion entered by another behaviour does not show.
  if (key == od::kStoreAll && storeStuck_) set(d, od::kStoreAll, 0);
}

// The checks need the state as of now, so the model catches up first: a restore whose time has
// passed no longer blocks the next one.
std::optional<uint32_t> Motion::BeforeWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) {
  init(d, now);
  advance(d, now);
  switch (key) {
    case od::kRestoreDefaults:
      if (uint32_t(v) != kRestoreSignature) return kCannotStore;
      // Still set while a restore runs. With restoreNever it stays set, and further attempts are
      // refused until OnBoot() resets it.
      if (restoreDone_) return kAbortDeviceState;
      return std::nullopt;
    case od::kStoreCheck:
      // The last password written before this command must match; AfterWrite() keeps it in
      // lastPassword_ and forgets it after a clear.
      if (v == kClearHistory && lastPassword_ != opts_.factoryPassword) return abort_code::kWriteOfReadOnly;
      return std::nullopt;
    case od::kTuneCommand:
      // An offline run is armed only with the drive enabled.
      if (v == 1 && state_ != State::Enabled) return kAbortDeviceState;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Carries out what a written value asks for. It neither initialises nor advances the model, so it
// relies on BeforeWrite() having done so for the same request.
void Motion::AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) {
  switch (key) {
    case od::kControlWord: {
      // Comes first, because the reversal check below needs the state this very word leads to.
      control(d, v, now);
      // Bit 12 with the automatic reversal starts a run between the limits;
      // an armed offline tuning starts with it.
      if (state_ == State::Enabled && (v & 0x1000) && get(d, od::kReversal) == 4) {
        // The farther limit is the first goal, the end point on a tie: at 20000 between 0 and
        // 100000 the distances are 80000 and 20000, so the run heads for 100000.
        towardsEnd_ = std::abs(get(d, od::kTrialEnd) - x_) >= std::abs(get(d, od::kTrialStart) - x_);
        pauseUntil_.reset();
        // The command only arms the offline run; its time counts from the start of the movement.
        // Bit 0 of the flags is cleared so that an earlier success is not read as this run's.
        if (get(d, od::kTuneCommand) == 1 && !tuneUntil_) {
          tuneKind_ = 1;
          tuneUntil_ = now + opts_.tuneTime;
          set(d, od::kTuneFlags, get(d, od::kTuneFlags) & ~int64_t(1));
        }
      }
      break;
    }
    // Without bit 4 the new target only waits in the dictionary until a control word takes it.
    case od::kTargetPosition:
      // In a jog the target moves while bit 4 stays set.
      if (state_ == State::Enabled && (get(d, od::kControlWord) & 0x10)) latched_ = double(int32_t(uint32_t(v)));
      break;
    case od::kTuneCommand:
      // An online run needs no movement to start, so its time counts at once. A run in progress is
      // not restarted.
      if (v == 2 && !tuneUntil_) {
        tuneKind_ = 2;
        tuneUntil_ = now + opts_.tuneTime;
      } else if (v == 0 && tuneUntil_) {
        // Stopped from outside: an offline run counts as failed.
        tuneUntil_.reset();
        tuneKind_ = 0;
      }
      break;
    case od::kPassword:
      lastPassword_ = uint32_t(v);
      break;
    case od::kStoreCheck:
      if (v == kClearHistory) {
        clearHistory(d);
        set(d, od::kStoreCheck, 0);
        // One password is good for one clear.
        lastPassword_ = 0;
      }
      break;
    case od::kRestoreDefaults:
      set(d, od::kRestoreDefaults, 0);
      // The object reads 0 until advance() finds this time passed and puts the 1 back.
      restoreDone_ = now + opts_.restoreTime;
      break;
    case od::kStoreAll:
      // Decided anew at each write, so a later store with the option off completes again.
      storeStuck_ = opts_.storeNever && uint32_t(v) == kStoreSignature;
      break;
    case od::kNotchReset:
    case od::kLowFreqReset:
      // The resets are done at once and read 0 again.
      set(d, key, 0);
      break;
    default:
      break;
  }
  // Publishes the effect within the same request: a new target clears "target reached" at once, so
  // the next poll cannot see the old one's bit.
  show(d);
}

// Drops whatever was pending: the restore, a stuck store, the tuning run and the password. Options
// and the place of the next history record are kept.
std::optional<uint8_t> Motion::OnBoot(Dictionary& d, BehaviourTime now) {
  init(d, now);
  restoreDone_.reset();
  storeStuck_ = false;
  set(d, od::kRestoreDefaults, 1);
  tuneUntil_.reset();
  tuneKind_ = 0;
  lastPassword_ = 0;
  follow(d);
  return std::nullopt;
}

void Motion::endTuning(Dictionary& d, bool ok) {
  // Read before tuneKind_ is cleared below.
  const bool offline = tuneKind_ == 1;
  tuneUntil_.reset();
  tuneKind_ = 0;
  const int64_t flags = get(d, od::kTuneFlags);
  if (ok) {
    // Results of a load with eight times the motor's inertia.
    set(d, 0x306008, 4200);
    set(d, od::kTunedInertia, 800);
    set(d, 0x30600A, 480);
    set(d, 0x30600B, 260);
    set(d, 0x30600C, 1200);
    set(d, 0x306013, 480);
    set(d, 0x306014, 260);
    set(d, 0x306015, 1200);
  }
  // An offline run always resets its command and stops the reversal. A successful online run does
  // so only with option bit 2 clear; the default 0x05 has it set, so the command stays at 2 and
  // the success flag is left alone.
  if (offline) {
    set(d, od::kTuneFlags, ok ? (flags | 1) : (flags & ~int64_t(1)));
    set(d, od::kTuneCommand, 0);
    // The run is over: the motor stays where it is.
    latched_ = x_;
    set(d, od::kControlWord, get(d, od::kControlWord) & ~int64_t(0x1000));
  } else if (ok && !(get(d, od::kTuneOptions) & 0x04)) {
    set(d, od::kTuneFlags, flags | 1);
    set(d, od::kTuneCommand, 0);
  }
}

// Brings the model from last_ to now. The order matters: outside state changes first, then expired
// timers, then movement, and the feedback last.
void Motion::advance(Dictionary& d, BehaviourTime now) {
  follow(d);
  // A tuning run that ended since the last request drove the motor until its
  // end, whether or not anything was read meanwhile.
  if (tuneUntil_ && now >= *tuneUntil_ && *tuneUntil_ > last_) {
    // The gap is split at the end of the run. With last_ at 10 s, the end at 11 s and now at 15 s,
    // the motor reverses for 1 s, endTuning() holds it there, and the other 4 s pass at
    // standstill.
    const double upTo = std::chrono::duration<double>(*tuneUntil_ - last_).count();
    // Set before integrate(), which takes last_ as the time its interval ends.
    last_ = *tuneUntil_;
    if (driving_) integrate(d, std::min(upTo, kMaxCatchUp));
  }
  const double secs = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  if (selfTestUntil_ && now >= *selfTestUntil_) {
    selfTestUntil_.reset();
    set(d, od::kSelfTest, get(d, od::kSelfTest) & ~kSelfTestBit);
  }
  if (tuneUntil_ && now >= *tuneUntil_) endTuning(d, !opts_.tuneFails);
  // With restoreNever the time stays set, which keeps the object at 0 and further restores
  // refused.
  if (restoreDone_ && now >= *restoreDone_ && !opts_.restoreNever) {
    restoreDone_.reset();
    set(d, od::kRestoreDefaults, 1);
  }
  // The cap limits one call to about 30,000 steps.
  if (driving_ && secs > 0) integrate(d, std::min(secs, kMaxCatchUp));
  show(d);
}

// One step of the motion towards target with the profile's limits; a quick
// stop ramps down with the deceleration whatever the target.
void Motion::stepOnce(double dt, double target, double speed, double acc, double dec) {
  if (braking_) {
    const double dv = dec * dt;
    // Less than one step's worth of speed is left, so this step ends the ramp. The stopping point
    // becomes the target, or the motor would set off again for the old one.
    if (std::abs(v_) <= dv) {
      x_ += v_ * dt / 2;
      v_ = 0;
      braking_ = false;
      latched_ = x_;
    } else {
      // copysign takes dv off the magnitude, so the same line serves both directions.
      const double vn = v_ - std::copysign(dv, v_);
      x_ += (v_ + vn) / 2 * dt;
      v_ = vn;
    }
    return;
  }
  const double rem = target - x_;
  // Within half an increment and slower than two steps of braking counts as arrived; otherwise the
  // steps could hunt around the target.
  if (std::abs(rem) < 0.5 && std::abs(v_) < dec * dt * 2) {
    x_ = target;
    v_ = 0;
    return;
  }
  // dir folds both directions into one case: toward is positive when moving to the target,
  // negative when moving away.
  const double dir = rem > 0 ? 1 : -1;
  const double toward = v_ * dir;
  double a = 0;
  // Moving away brakes first. Otherwise braking starts once the stopping distance v²/(2·dec)
  // reaches the remaining way: at the default 1310720 increments/s that is 65536 increments.
  // Before that point the speed climbs to the limit, or falls to it if the profile speed was
  // lowered during the move.
  if (toward < 0) a = dec * dir;
  else if (toward * toward / (2 * dec) >= std::abs(rem)) a = -dec * dir;
  else if (toward < speed) a = acc * dir;
  else if (toward > speed) a = -dec * dir;
  double vn = v_ + a * dt;
  // Cuts the last acceleration step at the limit: 1310000 plus 13107.2 would overshoot 1310720.
  if (a * dir > 0 && vn * dir > speed) vn = speed * dir;
  const double xn = x_ + (v_ + vn) / 2 * dt;
  if ((target - xn) * dir <= 0 && a * dir <= 0) {
    // Crossed the target while ramping down: arrived.
    x_ = target;
    v_ = 0;
    return;
  }
  x_ = xn;
  v_ = vn;
}

void Motion::integrate(Dictionary& d, double secs) {
  if (state_ != State::Enabled && state_ != State::QuickStop) return;
  // The floor of 1 keeps a missing or zero value from stopping the motion or dividing by zero in
  // stepOnce().
  const double speed = double(std::max<int64_t>(get(d, od::kProfileSpeed), 1));
  const double acc = double(std::max<int64_t>(get(d, od::kProfileAcc), 1));
  const double dec = double(std::max<int64_t>(get(d, od::kProfileDec), 1));
  const bool reversing = state_ == State::Enabled && (get(d, od::kControlWord) & 0x1000) && get(d, od::kReversal) == 4;
  const BehaviourTime end = last_;
  double t = 0;
  while (t < secs) {
    const double dt = std::min(kStep, secs - t);
    // Counted before the pause check, whose continue would otherwise loop forever.
    t += dt;
    if (reversing && !braking_) {
      // The clock time of this step, counted back from the interval's end: with secs 2 and t 0.5
      // it lies 1.5 s before last_. Pauses can thus begin and end within one catch-up.
      const BehaviourTime at = end - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(secs - t));
      if (pauseUntil_) {
        if (at < *pauseUntil_) continue;
        pauseUntil_.reset();
        // The turn comes after the pause, and the same step already moves the other way.
        towardsEnd_ = !towardsEnd_;
      }
      const double target = double(get(d, towardsEnd_ ? od::kTrialEnd : od::kTrialStart));
      stepOnce(dt, target, speed, acc, dec);
      // The exact comparison works because stepOnce() assigns the target and 0 on arrival.
      if (x_ == target && v_ == 0) pauseUntil_ = at + std::chrono::milliseconds(get(d, od::kPause));
    } else {
      stepOnce(dt, latched_, speed, acc, dec);
    }
  }
  if (state_ == State::QuickStop && !braking_) v_ = 0;
}

// The feedback and the status bits of the model.
void Motion::show(Dictionary& d) {
  int64_t sts = get(d, od::kStatusWord);
  // While another behaviour moves the motor, its feedback and status bits are left alone and only
  // the mode display is copied.
  if (driving_) {
    // x_ itself does not wrap; the published value does, as a 32-bit position: 2147483648 shows as
    // -2147483648.
    const int64_t whole = int64_t(std::llround(x_));
    set(d, od::kPosition, int64_t(int32_t(uint32_t(whole))));
    set(d, od::kShownPosition, int64_t(int32_t(uint32_t(whole))));
    set(d, od::kVelocity, int64_t(std::llround(v_)));
    set(d, od::kCurrent, v_ == 0 ? 20 : 120);
    const bool reversing = (get(d, od::kControlWord) & 0x1000) && get(d, od::kReversal) == 4;
    // A run between the limits never reports the target reached, not even during its pauses.
    const bool reached = !braking_ && v_ == 0 && !reversing && std::abs(x_ - latched_) < 0.5;
    sts = reached ? (sts | kTargetReached) : (sts & ~kTargetReached);
    // In homing mode bit 12 is "homing attained", the homing behaviour's.
    if (get(d, od::kOpMode) != 6) sts = state_ == State::Enabled && reversing ? (sts | kMoving) : (sts & ~kMoving);
    set(d, od::kStatusWord, sts);
  }
  set(d, 0x606100, get(d, od::kOpMode));
}

void Motion::clearHistory(Dictionary& d) {
  for (int r = 0; r < kHistoryRecords; ++r)
    for (int f = 1; f <= 9; ++f) set(d, historyKey(r, f), 0);
  // The next fault starts again at the first record.
  nextRecord_ = 0;
}

// Puts in a fault or warning as of now. The record is written before the state changes, because
// entering Fault clears the speed and driving_ that it stores.
void Motion::Inject(Dictionary& d, const InjectedFault& f, BehaviourTime now) {
  init(d, now);
  advance(d, now);
  int64_t newest = 0;
  // An empty history gives 0, so the first record without a given time is stamped 1.
  for (int r = 0; r < kHistoryRecords; ++r) newest = std::max(newest, get(d, historyKey(r, 7)));
  const int r = nextRecord_;
  // The records form a ring: after the eighth, the first is overwritten.
  nextRecord_ = (nextRecord_ + 1) % kHistoryRecords;
  // From increments/s to rpm at 131072 increments per turn: 1310720 becomes 600.
  const int32_t speed = int32_t(std::llround(v_ * 60.0 / 131072.0));
  const int64_t fields[9] = {
      f.code,           310, speed, 15, 41, get(d, od::kOpMode), f.minutes ? int64_t(*f.minutes) : newest + 1,
      driving_ ? 1 : 0, 38};
  for (int i = 0; i < 9; ++i) set(d, historyKey(r, i + 1), fields[i]);
  for (int i = 0; i < kActiveEntries; ++i) {
    const uint32_t k = activeKey(f.warning, i);
    // Takes the first entry that is free or already holds this code. When all hold other codes,
    // the list stays as it is.
    if (get(d, k) == 0 || get(d, k) == f.code) {
      set(d, k, f.code);
      break;
    }
  }
  // A warning leaves its record and list entry but does not disturb the movement. For faults the
  // status bits below are added to those already set, so several faults add up until the reset.
  if (f.warning) return;
  set(d, od::kErrorCode, f.code);
  set(d, od::kErrorStatus1, get(d, od::kErrorStatus1) | f.status1);
  set(d, od::kErrorStatus2, get(d, od::kErrorStatus2) | f.status2);
  // Also stops the motor and ends the self-test and an offline tuning run.
  enter(d, State::Fault, now);
  show(d);
}

std::shared_ptr<Motion> AddMotion(Drive& drive, MotionOptions o) {
  // The objects come first, so that the behaviour finds them from its first call on.
  drive.WithDictionary([](Dictionary& d) { Motion::AddObjects(d); });
  auto m = std::make_shared<Motion>(o);
  drive.AddBehaviour(m);
  return m;
}

}  // namespace drivesim
