/*
 * Runs the enable sequence, the saves and the feedback values as a state machine that object
 * accesses push forward, with no timer of its own. A read or write first goes through init and
 * advance, which catch up with the time passed in. BeforeWrite then accepts or refuses the value,
 * and AfterWrite starts the delays and saves that a later advance ends. The status word can also
 * be changed from outside, so follow compares it with the bits last shown before a deadline is
 * judged. Saved station and serial numbers wait in members until OnBoot applies them.
 */
#include "tools/drivesim/commissioning.h"

#include <cmath>
#include <span>
#include <vector>

#include "tools/drivesim/drive.h"

namespace drivesim {

namespace {

constexpr int64_t kReady = 0x31, kEnabled = 0x37, kSwitchedOn = 0x33;
constexpr int64_t kStateMask = 0x7F;
constexpr uint32_t kPiece0 = 0x300006;
// The serial number's pieces after the first: 18 characters end at 0x3000:0A,
// 24 characters go on at 0x3000:18 and 0x3000:19.
constexpr uint32_t kPieces18[] = {0x300006, 0x300007, 0x300008, 0x300009, 0x30000A};
constexpr uint32_t kPieces24[] = {0x300006, 0x300007, 0x300008, 0x300009, 0x300018, 0x300019};

// 0x2FF0:02 takes other commands besides 1 (5 clears the error history);
// only 1 saves the serial number.
bool startsSave(uint32_t key, int64_t v) { return key == od::kSaveSerial ? v == 1 : v != 0; }

bool isPiece(uint32_t key) { return (key >= 0x300006 && key <= 0x30000A) || key == 0x300018 || key == 0x300019; }

int64_t get(const Dictionary& d, uint32_t key, int64_t otherwise = 0) {
  auto v = d.GetInt(key);
  return v ? *v : otherwise;
}

void set(Dictionary& d, uint32_t key, int64_t v) { (void)d.SetInt(key, v); }

}  // namespace

// A zero byte ends only its own piece, and the next piece carries on: 0x00004241 then 0x44434241
// gives "AB" and "ABCD", so "ABABCD".
std::string Commissioning::SerialFromPieces(const std::vector<uint32_t>& pieces) {
  std::string s;
  for (uint32_t p : pieces)
    for (int i = 0; i < 4; ++i) {
      const char c = char((p >> (8 * i)) & 0xFF);
      if (c == 0) break;
      s.push_back(c);
    }
  return s;
}

// Runs once, at the first access or boot, because the starting state comes from the dictionary.
// moved_ starts at now, so the first move adds no distance.
void Commissioning::init(Dictionary& d, BehaviourTime now) {
  if (inited_) return;
  inited_ = true;
  moved_ = now;
  station_ = uint8_t(get(d, od::kStation, 1));
  follow(d);
  set(d, od::kEnable, state_ == State::Enabled ? 1 : 0);
}

void Commissioning::follow(Dictionary& d) {
  const int64_t low = get(d, od::kStatusWord) & kStateMask;
  // Stopping and Braking both show 0x33, so unchanged bits must leave state_ alone, or the two
  // would be lost as Other. The initial -1 never equals a masked value, so the first call does
  // decode.
  if (low == shownLow_) return;
  shownLow_ = low;
  if (low == 0x27 || low == kEnabled) state_ = State::Enabled;
  else if (low == 0x21 || low == kReady) state_ = State::Ready;
  else state_ = State::Other;
}

// Moves to a state and shows it in the status word (its other bits are the
// drive's own) and in the brake status's bit 4.
void Commissioning::enter(Dictionary& d, State s) {
  state_ = s;
  // Stopping and Braking keep this value. Only the low seven bits are replaced: 0x0237 becomes
  // 0x0231 on entering Ready.
  int64_t low = kSwitchedOn;
  if (s == State::Enabled) low = kEnabled;
  if (s == State::Ready) low = kReady;
  set(d, od::kStatusWord, (get(d, od::kStatusWord) & ~kStateMask) | low);
  // Records the bits as our own. Otherwise the next follow would take the 0x33 of a stop for an
  // outside change and drop the pending delay.
  shownLow_ = low;
  const int64_t brake = get(d, od::kBrakeState);
  set(d, od::kBrakeState, s == State::Stopping ? (brake | 0x10) : (brake & ~int64_t(0x10)));
}

void Commissioning::advance(Dictionary& d, BehaviourTime now) {
  follow(d);
  if (state_ == State::Stopping && now >= until_) {
    const bool brake = get(d, od::kBrakeFitted) == 1;
    // Counts from the end of the stop, not from now, so a late access can pass through both delays
    // in one call: with 400 ms each, an access at 900 ms goes straight to Ready.
    until_ += opts_.brakeDelay;
    enter(d, brake ? State::Braking : State::Ready);
  }
  if (state_ == State::Braking && now >= until_) enter(d, State::Ready);
  if (saveDone_ && now >= *saveDone_) {
    saveDone_.reset();
    set(d, saving_, 0);
    set(d, od::kEepromBusy, 0);
    // Only a finished control save makes the written station number permanent; saving the serial
    // number leaves it pending.
    if (saving_ == od::kSaveControl && pendingStation_) savedStation_ = pendingStation_;
    if (saving_ == od::kSaveSerial) {
      std::vector<uint32_t> ps;
      // The piece at 0x3000:0A occurs only in the 18-character layout, so its presence picks the
      // list. Pieces that were not written are skipped and the rest close up.
      const bool short18 = pieces_.contains(0x30000A);
      for (uint32_t k : short18 ? std::span<const uint32_t>(kPieces18) : std::span<const uint32_t>(kPieces24))
        if (auto it = pieces_.find(k); it != pieces_.end()) ps.push_back(it->second);
      savedSerial_ = SerialFromPieces(ps);
    }
  }
  move(d, now);
}

// The feedback values while the motor turns; at rest they stay as set.
void Commissioning::move(Dictionary& d, BehaviourTime now) {
  const double secs = std::chrono::duration<double>(now - moved_).count();
  // Updated at rest too, so time spent standing still is not added to the position once the motor
  // turns again.
  moved_ = now;
  const bool turning = state_ == State::Enabled || state_ == State::Stopping;
  if (!turning) return;
  const double speed = state_ == State::Enabled ? opts_.speed : opts_.speed / 2.0;
  // From the value as it stands, so a position set from outside is kept.
  position_ = double(int32_t(uint32_t(get(d, od::kPosition)))) + speed * secs + positionRest_;
  // The object holds whole increments, so the fraction is carried over. At 1000 inc/s, two steps
  // of 1.5 ms from 0 show 1 with 0.5 left, then 3. Rounding down keeps the fraction from going
  // negative.
  const int64_t whole = int64_t(std::floor(position_));
  positionRest_ = position_ - double(whole);
  set(d, od::kPosition, int64_t(int32_t(uint32_t(whole))));
  // A little ripple, as a real feedback has.
  const double t = std::chrono::duration<double>(now.time_since_epoch()).count();
  const double ripple = std::sin(t * 7.0);
  set(d, od::kVelocity, int64_t(speed + 5 * ripple));
  set(d, od::kCurrent, int64_t(120 + 8 * ripple));
}

void Commissioning::BeforeRead(Dictionary& d, uint32_t, BehaviourTime now) {
  init(d, now);
  advance(d, now);
}

std::optional<uint32_t> Commissioning::BeforeWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) {
  init(d, now);
  advance(d, now);
  switch (key) {
    case od::kStation:
      // Takes the number in use before the first write replaces it in the dictionary. A second
      // write must not do so, as the object then already holds the pending number.
      if (!pendingStation_) station_ = uint8_t(get(d, od::kStation, station_));
      return std::nullopt;
    case od::kEnable:
      // Writing 1 while already enabled is accepted and changes nothing. Stopping, Braking and
      // Other refuse it.
      if (v == 1 && state_ != State::Ready && state_ != State::Enabled) return kAbortDeviceState;
      return std::nullopt;
    case od::kPolarity:
      if (state_ != State::Ready) return kAbortDeviceState;
      return std::nullopt;
    case od::kSaveControl:
    case od::kSaveSerial:
      if (!startsSave(key, v)) return std::nullopt;
      // There is one saving_ and one saveDone_ for both save objects, so a second save of either
      // kind is refused until the first ends.
      if (saveDone_) return kAbortDeviceState;
      if (key == od::kSaveSerial && !gateOpen_) return abort_code::kWriteOfReadOnly;
      return std::nullopt;
    default:
      if (isPiece(key) && !gateOpen_) return abort_code::kWriteOfReadOnly;
      return std::nullopt;
  }
}

void Commissioning::AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) {
  switch (key) {
    case od::kEnable:
      if (v == 1 && state_ == State::Ready) enter(d, State::Enabled);
      if (v == 0 && state_ == State::Enabled) {
        const bool stopDelay = get(d, od::kShutdownOption) != 0;
        const bool brake = get(d, od::kBrakeFitted) == 1;
        // The stop comes first even with a brake fitted; advance adds the brake delay when the
        // stop is over.
        if (stopDelay) {
          until_ = now + opts_.stopDelay;
          enter(d, State::Stopping);
        } else if (brake) {
          until_ = now + opts_.brakeDelay;
          enter(d, State::Braking);
        } else {
          enter(d, State::Ready);
        }
        set(d, od::kVelocity, 0);
        set(d, od::kCurrent, 0);
      }
      break;
    case od::kSaveControl:
    case od::kSaveSerial:
      if (startsSave(key, v)) {
        saving_ = key;
        saveDone_ = now + opts_.saveTime;
        set(d, od::kEepromBusy, 1);
      }
      break;
    case od::kPassword:
      // The value is not kept: the object only opens the gate.
      gateOpen_ = uint32_t(v) == opts_.password;
      set(d, od::kPassword, 0);
      // A wrong password also drops the pieces gathered so far, so the number has to be entered
      // again from the start.
      if (!gateOpen_) pieces_.clear();
      break;
    case od::kStation:
      pendingStation_ = uint8_t(v);
      break;
    default:
      if (isPiece(key)) {
        // The first piece starts a new number. Without this, an old piece at 0x3000:0A would make
        // a later 24-character entry be read in the 18-character layout.
        if (key == kPiece0) pieces_.clear();
        pieces_[key] = uint32_t(v);
        set(d, key, 0);
      }
      break;
  }
}

std::optional<uint8_t> Commissioning::OnBoot(Dictionary& d, BehaviourTime now) {
  init(d, now);
  // A restart ends a save under way and closes the password gate.
  saveDone_.reset();
  set(d, od::kEepromBusy, 0);
  set(d, od::kSaveControl, 0);
  set(d, od::kSaveSerial, 0);
  gateOpen_ = false;
  pieces_.clear();
  if (savedSerial_) {
    const std::string& s = *savedSerial_;
    (void)d.SetBytes(od::kSerialNumber, std::vector<uint8_t>(s.begin(), s.end()));
    savedSerial_.reset();
  }
  std::optional<uint8_t> back;
  // Example: in use 1, written 5. Saved, this returns 5; not saved, it returns 1 in place of the 5
  // in the dictionary. With no write it returns nothing.
  if (savedStation_) back = station_ = *savedStation_;
  else if (pendingStation_) back = station_;  // never saved: the old number stays
  pendingStation_.reset();
  savedStation_.reset();
  return back;
}

void AddCommissioning(Drive& drive, CommissioningOptions o) { drive.AddBehaviour(std::make_shared<Commissioning>(o)); }

}  // namespace drivesim
