#pragma once
// The bus-timing code a PCAN channel is initialised with.

#include <cstdint>

#include "utilx/error.h"

namespace serialx::driver::pcan {

// 16-bit bus-timing code: BTR0 in the high byte, BTR1 in the low byte.
using TPCANBaudrate = uint16_t;

inline constexpr TPCANBaudrate PCAN_BAUD_1M = 0x0014;
inline constexpr TPCANBaudrate PCAN_BAUD_500K = 0x001C;
inline constexpr TPCANBaudrate PCAN_BAUD_250K = 0x011C;
inline constexpr TPCANBaudrate PCAN_BAUD_125K = 0x031C;

// A known bit rate in bit/s gets its timing first, so rates such as 50000
// (which would also fit in 16 bits) mean 50 kbit/s; any other value up to
// 0xFFFF is taken as a timing code; anything else is "unknown baud rate",
// since its low bits would program a timing nobody asked for.
[[nodiscard]] utilx::Result<TPCANBaudrate> normalizeBaudrate(int rate);

}  // namespace serialx::driver::pcan
