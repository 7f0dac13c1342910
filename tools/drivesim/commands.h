#pragma once
// Command values the simulated drive acts on when they are written to its
// command object 0x2FFF:00.

#include <cstdint>

namespace drivesim {

inline constexpr uint32_t kCommandObject = 0x2FFF00;  // OdKey(0x2FFF, 0)
// Restarts the drive: the write is acknowledged, then the drive is silent
// for its boot time.
inline constexpr uint16_t kRestartValue = 0x5A5A;
// Restarts the application into the boot loader.
inline constexpr uint16_t kBootEntryValue = 0xA5A5;

}  // namespace drivesim
