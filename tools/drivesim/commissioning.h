#pragma once
// The drive's commissioning behaviour: the enable and disable sequence over
// the status word (with the motor-stop and brake delays), the direction
// object refused while enabled, saving the control parameters and the serial
// number, a new station number that takes effect at the next restart once
// saved, the password that opens the serial-number objects, and feedback
// values that move while the motor is enabled.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/drivesim/behaviour.h"

namespace drivesim {

namespace od {
inline constexpr uint32_t kStatusWord = 0x604100;
inline constexpr uint32_t kEnable = 0x2FF005;
inline constexpr uint32_t kPolarity = 0x607E00;
inline constexpr uint32_t kShutdownOption = 0x605B00;
inline constexpr uint32_t kBrakeFitted = 0x641017;
inline constexpr uint32_t kBrakeState = 0x201016;  // bit 4: the motor still turns
inline constexpr uint32_t kSaveControl = 0x2FF001;
inline constexpr uint32_t kSaveSerial = 0x2FF002;
inline constexpr uint32_t kEepromBusy = 0x30101D;
inline constexpr uint32_t kPassword = 0x2FFE00;
inline constexpr uint32_t kSerialNumber = 0x2FF800;
inline constexpr uint32_t kStation = 0x100B00;
inline constexpr uint32_t kVelocity = 0x606C00;
inline constexpr uint32_t kPosition = 0x606300;
inline constexpr uint32_t kCurrent = 0x607800;
}  // namespace od

// The abort a drive gives for a request its state does not allow.
inline constexpr uint32_t kAbortDeviceState = 0x08000022;

struct CommissioningOptions {
  uint32_t password = 123456;  // what 0x2FFE:00 must be given
  std::chrono::milliseconds stopDelay{400};
  std::chrono::milliseconds brakeDelay{400};
  std::chrono::milliseconds saveTime{200};
  int32_t speed = 1000;  // inc/s while enabled
};

class Commissioning : public Behaviour {
 public:
  explicit Commissioning(CommissioningOptions o = {}) : opts_(o) {}

  void BeforeRead(Dictionary& d, uint32_t key, BehaviourTime now) override;
  std::optional<uint32_t> BeforeWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) override;
  void AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) override;
  std::optional<uint8_t> OnBoot(Dictionary& d, BehaviourTime now) override;

  // The serial number that pieces of four characters (least significant
  // first) spell, up to the first zero byte of each.
  static std::string SerialFromPieces(const std::vector<uint32_t>& pieces);

 private:
  // Other: a state this behaviour does not drive (fault, not switched on).
  enum class State { Ready, Enabled, Stopping, Braking, Other };

  void init(Dictionary& d, BehaviourTime now);
  // A status word set from outside (the control channel, a dictionary
  // file) is taken as the drive's state.
  void follow(Dictionary& d);
  void advance(Dictionary& d, BehaviourTime now);
  void enter(Dictionary& d, State s);
  void move(Dictionary& d, BehaviourTime now);

  CommissioningOptions opts_;
  bool inited_ = false;
  State state_ = State::Ready;
  BehaviourTime until_{};
  BehaviourTime moved_{};
  double position_ = 0;
  double positionRest_ = 0;  // the fraction of an increment not yet shown
  int64_t shownLow_ = -1;    // the state bits this behaviour last wrote

  std::optional<BehaviourTime> saveDone_;
  uint32_t saving_ = 0;  // the save object in progress

  uint8_t station_ = 1;
  std::optional<uint8_t> pendingStation_, savedStation_;

  bool gateOpen_ = false;
  std::map<uint32_t, uint32_t> pieces_;
  std::optional<std::string> savedSerial_;
};

// Adds the commissioning behaviour to a drive.
class Drive;
void AddCommissioning(Drive& drive, CommissioningOptions o = {});

}  // namespace drivesim
