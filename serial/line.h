#pragma once
// What both implementations derive from a Mode and a read time-out before
// they touch the system, so the defaults and limits are the same everywhere.

#include <cstdint>
#include <optional>

#include "serial/port.h"
#include "utilx/error.h"

namespace serial {

struct LineSettings {
  int BaudRate = 9600;
  int DataBits = 8;
  serial::Parity Parity = serial::Parity::None;       // out-of-range values become None
  serial::StopBits StopBits = serial::StopBits::One;  // out-of-range values become One
  bool DTR = true;
  bool RTS = true;
};

LineSettings ResolveMode(const Mode& mode);

// The longest read time-out the system takes, in milliseconds.
inline constexpr std::uint32_t kMaxReadTimeoutMs = 0x7FFFFFFE;

// The read time-out in whole milliseconds, std::nullopt for kNoTimeout; fails
// with "Timeout value invalid or not supported" when out of range.
[[nodiscard]] utilx::Result<std::optional<std::uint32_t>> ReadTimeoutMillis(Duration d);

}  // namespace serial
