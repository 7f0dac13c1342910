#pragma once
// The drive's motor and application configuration as the configuration
// screens meet it:
//   - the motor read from the encoder: after a restart in encoder mode
//     (0x3041:06 = 2) the machine type 0x6410:16 is what the encoder line
//     reports, 0x3F3F ("??") when no motor answers; in the other modes it
//     follows the motor code 0x6410:01 once a code was written. Which motor sits on the encoder line
//     is the test knob 0x5FF0:01 (0 for none).
//   - PDO mapping entries (0x1600..0x1607, 0x1A00..0x1A07, subindex 1..8)
//     refuse an object that cannot be mapped: one that does not exist, is not
//     an integer, lies in the communication area, or whose bit length is not
//     its type's.
//   - the position table's objects (0x3042, 0x3043, 0x3044).
//   - homing: with operation mode 6, control word 0x1F after 0x0F starts it;
//     status word bit 12 (homing attained) and bit 10 (target reached) come
//     after the homing time (test knob 0x5FF0:02, in ms); 6 stops it.
//   - simulated I/O: the simulated output state 0x2010:0E drives the output
//     state 0x2010:0D; the input and output objects of the I/O screen.
// Objects the loaded dictionary lacks are added with the DAT's types and
// limits; objects it has are left as they are.

#include <cstdint>
#include <optional>

#include "tools/drivesim/behaviour.h"

namespace drivesim {

namespace od {
inline constexpr uint32_t kMotorConfigMode = 0x304106;
inline constexpr uint32_t kMotorCode = 0x641001;
inline constexpr uint32_t kMachineType = 0x641016;
inline constexpr uint32_t kModeOfOperation = 0x606000;
inline constexpr uint32_t kModeDisplay = 0x606100;
inline constexpr uint32_t kHomingMethod = 0x609800;
inline constexpr uint32_t kDoState = 0x20100D;
inline constexpr uint32_t kDoSimulation = 0x20100E;
inline constexpr uint32_t kEncoderMotor = 0x5FF001;  // test knob
inline constexpr uint32_t kHomingTime = 0x5FF002;    // test knob, ms
}  // namespace od

// "??": the machine type when no motor answers on the encoder line.
inline constexpr int64_t kNoMotor = 0x3F3F;
// The abort for an object that cannot be mapped into a PDO.
inline constexpr uint32_t kAbortNotMappable = 0x06040041;
inline constexpr int64_t kModeHoming = 6;

class MotorConfig : public Behaviour {
 public:
  void BeforeRead(Dictionary& d, uint32_t key, BehaviourTime now) override;
  std::optional<uint32_t> BeforeWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) override;
  void AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) override;
  std::optional<uint8_t> OnBoot(Dictionary& d, BehaviourTime now) override;

  // Whether a mapping entry's value names an object this dictionary can map.
  static bool Mappable(const Dictionary& d, uint32_t entry);
  static bool IsMappingEntry(uint32_t key);

 private:
  void step(Dictionary& d, BehaviourTime now);
  void setStatusBits(Dictionary& d, int64_t bits, bool on);

  std::optional<BehaviourTime> homingDone_;
  int64_t lastControl_ = 0;
  bool codeWritten_ = false;  // since the last restart
};

// Adds the objects the dictionary lacks and the behaviour to a drive.
class Drive;
void AddMotorConfig(Drive& drive);

}  // namespace drivesim
