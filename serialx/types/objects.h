#pragma once
// Objects every drive has, by their OD key (index << 8 | subindex), and the
// station number every drive on a line answers. The simulated drive keeps its
// own copies, taken from the drive's side.

#include <cstdint>

namespace serialx::types {

inline constexpr uint32_t kNameOD = 0x100800;          // the drive's name, a text
inline constexpr uint32_t kVersionOD = 0x100A00;       // the firmware version, a text
inline constexpr uint32_t kStationOD = 0x100B00;       // the drive's station number, Unsigned8
inline constexpr uint32_t kFirmwareIdOD = 0x1F5601;    // reads 0 while the boot loader runs
inline constexpr uint32_t kSerialOD = 0x2FF800;        // the drive's serial number, a text
inline constexpr uint32_t kMachineOD = 0x641016;       // the machine type, Unsigned16
inline constexpr uint32_t kRS485StationOD = 0x2F8001;  // the station number on an RS485 line, Unsigned8

// The wildcard station: every drive on the line answers it.
inline constexpr int kAnyStation = 127;

}  // namespace serialx::types
