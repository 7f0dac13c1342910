/*
 * Simulates a drive's motor and application configuration on top of its object dictionary.
 * AddMotorConfig first adds the objects that are lacking and then registers the behaviour, whose
 * hooks act around reads, writes and restarts. There is no timer: reads and writes first run step,
 * which completes a homing whose time has come. BeforeWrite can refuse a value, AfterWrite reacts
 * to an accepted one, and OnBoot works out the machine type. Apart from a pending homing, the last
 * control word and a flag for a written motor code, all state lives in the dictionary.
 */
#include "tools/drivesim/motor_config.h"

#include <fmt/format.h>

#include "tools/drivesim/commissioning.h"
#include "tools/drivesim/drive.h"

namespace drivesim {

namespace {

constexpr int64_t kStatusTargetReached = 1 << 10;
constexpr int64_t kStatusHomingAttained = 1 << 12;
constexpr int64_t kControlEnableOperation = 0x0F;
// 0x0F with bit 4 (0x10) added, the bit that starts the homing.
constexpr int64_t kControlStartHoming = 0x1F;
// Serves twice: as the initial value of the homing time object and as the fallback when that
// object cannot be read.
constexpr int64_t kDefaultHomingMs = 1000;

// Gives the fallback when the dictionary has no integer to return for the key, so callers need no
// check of their own.
int64_t get(const Dictionary& d, uint32_t key, int64_t otherwise = 0) {
  auto v = d.GetInt(key);
  return v ? *v : otherwise;
}

// The result is dropped, so callers do not learn of a failed write. The status word and the
// machine type are not among the objects added below; they have to come from the dictionary
// itself.
void set(Dictionary& d, uint32_t key, int64_t v) { (void)d.SetInt(key, v); }

// One object to add. The key holds the index above an 8-bit subindex, so 0x304211 is 0x3042:11.
struct Spec {
  uint32_t key;
  DataType type;
  Access access;
  int64_t value;
  std::optional<int64_t> min, max;  // none: the type's range
  std::string name;
};

void addMissing(Dictionary& d, const Spec& s) {
  // An object that is already there keeps its value, limits and name, so a loaded dictionary wins
  // over the defaults here.
  if (d.Find(s.key)) return;
  Object o;
  o.index = uint16_t(s.key >> 8);
  o.sub = uint8_t(s.key & 0xFF);
  o.type = s.type;
  o.access = s.access;
  o.value = s.value;
  o.min = s.min.value_or(DataTypeMin(s.type));
  o.max = s.max.value_or(DataTypeMax(s.type));
  o.name = s.name;
  (void)d.Add(std::move(o));
}

using T = DataType;
constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;

// The objects of the configuration screens, with the DAT's types, limits and
// defaults.
void addObjects(Dictionary& d) {
  // Each row gives key, type, access, initial value, minimum, maximum and name; {} for a limit
  // takes the type's own. The mode of operation and its display both start at 1 so that they agree
  // before the first write.
  const Spec fixed[] = {
      {od::kMotorConfigMode, T::Unsigned8, RW, 1, 1, 3, "Motor configuration mode"},
      {od::kMotorCode, T::Unsigned16, RW, 0x3056, {}, {}, "Motor code"},
      {0x641026, T::Unsigned16, RW, 0x5856, {}, {}, "Encoder type"},
      {0x641002, T::Unsigned16, RW, 1, 0, 10, "Feedback type"},
      {0x641005, T::Unsigned8, RW, 5, 1, 64, "Pole pairs"},
      {0x641009, T::Unsigned16, RW, 2800, 0, 60000, "Motor iit current"},
      {0x64100B, T::Unsigned16, RW, 8400, 0, 60000, "Maximum current"},
      {0x64100C, T::Unsigned32, RW, 3200, 0, 1000000, "Phase inductance"},
      {0x64100D, T::Unsigned32, RW, 1100, 0, 1000000, "Phase resistance"},
      {0x64100E, T::Unsigned32, RW, 2900, 0, 1000000, "Back EMF constant"},
      {0x64100F, T::Unsigned32, RW, 480, 0, 1000000, "Torque constant"},
      {0x641010, T::Unsigned32, RW, 290, 0, 1000000, "Rotor inertia"},
      {0x641015, T::Unsigned16, RW, 2000, 100, 5000, "Current loop bandwidth"},
      {0x64101A, T::Unsigned16, RW, 100, 1, 1000, "Gain factor"},
      {0x641023, T::Unsigned8, RW, 17, 10, 32, "Encoder resolution bits"},
      {od::kModeOfOperation, T::Integer8, RW, 1, -4, 10, "Modes of operation"},
      {od::kModeDisplay, T::Integer8, RO, 1, {}, {}, "Modes of operation display"},
      {od::kHomingMethod, T::Integer8, RW, 35, 1, 35, "Homing method"},
      {0x60FF00, T::Integer32, RW, 0, {}, {}, "Target velocity"},
      {0x607A00, T::Integer32, RW, 0, {}, {}, "Target position"},
      {0x250211, T::Unsigned8, RW, 0, 0, 1, "Position command source"},
      {0x250803, T::Unsigned8, RW, 0, 0, 2, "Pulse input mode"},
      {0x20100A, T::Unsigned16, RW, 0, 0, 0xFF, "DI polarity"},
      {0x20100B, T::Unsigned16, RW, 0xFF, 0, 0xFF, "DI validity"},
      {od::kDoState, T::Unsigned16, RO, 0, {}, {}, "DO state"},
      {od::kDoSimulation, T::Unsigned16, RW, 0, 0, 0x1F, "DO simulation"},
      {0x201014, T::Unsigned16, RW, 0, 0, 0x1F, "DO polarity"},
      // No input holds enable, fault reset or quick stop at first, so the
      // buttons of the screens work until a test configures one.
      {0x201101, T::Unsigned16, RW, 0x0004, {}, {}, "DI1 function"},
      {0x201102, T::Unsigned16, RW, 0x0008, {}, {}, "DI2 function"},
      {0x201103, T::Unsigned16, RW, 0x0010, {}, {}, "DI3 function"},
      {0x201104, T::Unsigned16, RW, 0x0020, {}, {}, "DI4 function"},
      {0x201201, T::Unsigned16, RW, 0x0001, {}, {}, "DO1 function"},
      {0x201202, T::Unsigned16, RW, 0x0002, {}, {}, "DO2 function"},
      {0x2FF014, T::Unsigned8, RW, 0, 0, 1, "Gantry function"},
      {0x304400, T::Unsigned8, RO, 0, {}, {}, "Position table current row"},
      {od::kEncoderMotor, T::Unsigned16, RW, 0x3056, {}, {}, "Simulated motor on the encoder line (0: none)"},
      {od::kHomingTime, T::Unsigned32, RW, kDefaultHomingMs, {}, {}, "Simulated homing time (ms)"},
  };
  for (const Spec& s : fixed) addMissing(d, s);

  // The sum is index, first subindex and offset. Accelerations fill 0x01 to 0x08 and decelerations
  // 0x09 to 0x10, right up to the row positions at 0x11, so a larger count would run into the next
  // block.
  for (uint8_t i = 0; i < 8; ++i) {
    addMissing(
        d, {0x304200u + 0x01 + i, T::Unsigned32, RW, 13107200, 1, 2147483647, fmt::format("Acceleration {}", i + 1)});
    addMissing(
        d, {0x304200u + 0x09 + i, T::Unsigned32, RW, 13107200, 1, 2147483647, fmt::format("Deceleration {}", i + 1)});
  }
  for (uint8_t i = 0; i < 32; ++i) {
    // Rows are numbered from 0 in the names but their subindexes start at 1 in each block. Row 31
    // has its position at 0x3042:30 and its speed at 0x3042:50.
    addMissing(d,
               {0x304200u + 0x11 + i, T::Integer32, RW, 0, -2147483647, 2147483647, fmt::format("Row {} position", i)});
    addMissing(d, {0x304200u + 0x31 + i, T::Unsigned32, RW, 1310720, 0, 2147483647, fmt::format("Row {} speed", i)});
    addMissing(d, {0x304300u + 0x01 + i, T::Unsigned16, RW, 0, 0, 60000, fmt::format("Row {} delay", i)});
    addMissing(d, {0x304300u + 0x21 + i, T::Unsigned32, RW, 0, {}, {}, fmt::format("Row {} control register", i)});
    addMissing(d, {0x304300u + 0x41 + i, T::Unsigned16, RW, 0, 0, 65535, fmt::format("Row {} loop count", i)});
    // Read-only to clients, and starts at 0x81; subindexes 0x61 to 0x80 are left out.
    addMissing(d, {0x304300u + 0x81 + i, T::Unsigned16, RO, 0, {}, {}, fmt::format("Row {} remaining count", i)});
  }

  // Gantry: settings, then the monitors.
  const int64_t gantryMax[] = {1, 1, 1, 3000, 3000, 3000, 3000, 1, 65535, 0, 1, 35, 1000, 3000, 10, 60000, 1};
  // gantryMax has one entry for each subindex from 0x06 to 0x16, so 0x11 takes entry 11, which is
  // 35. The entry for 0x0F is only a placeholder that keeps the later ones in step.
  for (uint8_t s = 0x06; s <= 0x16; ++s) {
    if (s == 0x0F) {
      addMissing(d, {0x30900F, T::Integer32, RO, 0, {}, {}, "Position deviation"});
      continue;
    }
    // The minimum is also the initial value, so the two settings that may not be 0 start at 1.
    const int64_t min = (s == 0x11 || s == 0x14) ? 1 : 0;
    addMissing(
        d, {0x309000u + s, T::Unsigned16, RW, min, min, gantryMax[s - 0x06], fmt::format("Gantry setting {:02X}", s)});
  }
  addMissing(d, {0x309017, T::Integer32, RO, 0, {}, {}, "Master actual position"});
  addMissing(d, {0x309018, T::Integer32, RO, 0, {}, {}, "Slave actual position"});
  addMissing(d, {0x309019, T::Unsigned16, RO, 0, {}, {}, "Alignment state"});

  // PDO mapping: receive 0x1600.., transmit 0x1A00.., eight entries each.
  for (uint16_t base : {uint16_t(0x1600), uint16_t(0x1A00)})
    for (uint16_t p = 0; p < 8; ++p) {
      // For the second receive PDO this gives 0x160100: subindex 0 holds the number of mapped
      // objects, and idx + s addresses the entries.
      const uint32_t idx = uint32_t(base + p) << 8;
      addMissing(d, {idx, T::Unsigned8, RW, 0, 0, 8, fmt::format("PDO {:04X} mapped objects", base + p)});
      for (uint8_t s = 1; s <= 8; ++s)
        addMissing(d, {idx + s, T::Unsigned32, RW, 0, {}, {}, fmt::format("PDO {:04X} mapping {}", base + p, s)});
    }
}

}  // namespace

// Subindex 0 is the count, not an entry, so it is left out and its value never goes through
// Mappable.
bool MotorConfig::IsMappingEntry(uint32_t key) {
  const uint32_t index = key >> 8, sub = key & 0xFF;
  const bool pdo = (index >= 0x1600 && index <= 0x1607) || (index >= 0x1A00 && index <= 0x1A07);
  return pdo && sub >= 1 && sub <= 8;
}

// An entry packs index (16 bits), subindex (8) and bit length (8). 0x60410010 splits into key
// 0x604100 and 16 bits, which fits a two-byte status word; 0x60410020 asks for 32 bits and is
// refused.
bool MotorConfig::Mappable(const Dictionary& d, uint32_t entry) {
  if (entry == 0) return true;  // an empty entry clears it
  const uint32_t key = entry >> 8;
  const uint32_t bits = entry & 0xFF;
  // Indexes below 0x2000 are the communication area.
  if ((key >> 8) < 0x2000) return false;
  const Object* o = d.Find(key);
  if (!o || o->kind != ObjectKind::Integer) return false;
  return bits == uint32_t(DataTypeWidth(o->type) * 8);
}

// Reads, changes and writes back, so the other status bits, such as the drive's state, are kept.
void MotorConfig::setStatusBits(Dictionary& d, int64_t bits, bool on) {
  const int64_t s = get(d, od::kStatusWord);
  set(d, od::kStatusWord, on ? (s | bits) : (s & ~bits));
}

void MotorConfig::step(Dictionary& d, BehaviourTime now) {
  if (homingDone_ && now >= *homingDone_) {
    // Cleared so that the bits are set once per homing; otherwise every later step would set them
    // again after something else had cleared them.
    homingDone_.reset();
    setStatusBits(d, kStatusHomingAttained | kStatusTargetReached, true);
  }
  set(d, od::kDoState, get(d, od::kDoSimulation));
}

// Runs for any key, so a homing that is due shows in the status word whichever object is read
// first.
void MotorConfig::BeforeRead(Dictionary& d, uint32_t, BehaviourTime now) { step(d, now); }

std::optional<uint32_t> MotorConfig::BeforeWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) {
  // Comes first so that a homing already due still completes: with a time of 500 ms, a 6 written
  // at 600 ms comes too late to cancel it.
  step(d, now);
  if (IsMappingEntry(key) && !Mappable(d, uint32_t(v))) return kAbortNotMappable;
  return std::nullopt;
}

void MotorConfig::AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) {
  if (key == od::kModeOfOperation) set(d, od::kModeDisplay, v);
  // Only noted here; the machine type does not change before the next restart.
  if (key == od::kMotorCode) codeWritten_ = true;
  if (key == od::kDoSimulation) set(d, od::kDoState, v);
  if (key != od::kControlWord) return;
  const bool homing = get(d, od::kModeOfOperation) == kModeHoming;
  // Homing starts only on the step from exactly 0x0F to 0x1F. A repeated 0x1F enters neither
  // branch, so a homing under way keeps its end time.
  if (homing && v == kControlStartHoming && lastControl_ == kControlEnableOperation) {
    setStatusBits(d, kStatusHomingAttained | kStatusTargetReached, false);
    // The time is read once, at the start; changing the homing time object later affects the next
    // homing, not this one.
    homingDone_ = now + std::chrono::milliseconds(get(d, od::kHomingTime, kDefaultHomingMs));
  } else if (v != kControlStartHoming) {
    // Any other control word (6 in particular) ends a homing under way.
    homingDone_.reset();
  }
  // Recorded last, since the test above needs the word before this one, and in every mode, so a
  // 0x0F written before the switch to homing mode still counts.
  lastControl_ = v;
}

std::optional<uint8_t> MotorConfig::OnBoot(Dictionary& d, BehaviourTime) {
  // A restart drops a homing under way, and a new one needs 0x0F again.
  homingDone_.reset();
  lastControl_ = 0;
  // In encoder mode the motor on the line decides, and 0 becomes kNoMotor. In the other modes the
  // machine type changes only if a motor code was written since the last restart.
  if (get(d, od::kMotorConfigMode) == 2) {
    const int64_t m = get(d, od::kEncoderMotor);
    set(d, od::kMachineType, m == 0 ? kNoMotor : m);
  } else if (codeWritten_) {
    set(d, od::kMachineType, get(d, od::kMotorCode));
  }
  // Cleared in encoder mode too: a code written before such a restart is not applied by a later
  // restart in another mode unless it is written again.
  codeWritten_ = false;
  return std::nullopt;
}

void AddMotorConfig(Drive& drive) {
  // The objects go in before the behaviour, so its hooks find them from the first request. Each
  // drive gets its own MotorConfig, so homing state is not shared between drives.
  drive.WithDictionary(addObjects);
  drive.AddBehaviour(std::make_shared<MotorConfig>());
}

}  // namespace drivesim
