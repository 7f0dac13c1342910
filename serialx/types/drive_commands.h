#pragma once
// Command values the drives take when they are written to their command
// object 0x2FFF:00. Kept free of dependencies so the front end's build uses
// the very same numbers as the drive link. The simulated drive keeps its own
// copy, taken from the drive's side; the restart tests show that they agree.

#include <cstdint>

namespace serialx::types {

inline constexpr uint32_t kCommandObject = 0x2FFF00;  // OD key of 0x2FFF:00
// Restarts the drive's application.
inline constexpr uint16_t kRestartValue = 0x5A5A;
// Restarts the drive's application into its boot loader.
inline constexpr uint16_t kBootEntryValue = 0xA5A5;

}  // namespace serialx::types
