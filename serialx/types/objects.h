#pragma once
// Objects every drive has, by their OD key (index << 8 | subindex), and the
// station number every drive on a line answers. The simulated drive keeps its
// own copies, taken from the drive's side.

#include <cstdint>

namespace serialx::types {

inline constexpr uint32_t kNameOD = 0x100800;        // the drive's name, a text
inline constexpr uint32_t kVersionOD = 0x100A00;     // the firmware version, a text
inline constexpr uint32_t kStationOD = 0x100B00;     // the drive's station number, Unsigned8
inline constexpr uint32_t kFirmwareIdOD = 0x1F5601;  // reads 0 while the boot loader runs

// The wildcard station: every drive on the line answers it.
inline constexpr int kAnyStation = 127;

}  // namespace serialx::types
