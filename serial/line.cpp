/*
 * Turns a Mode and a time-out into values ready for the system. Zeros and unknown enum values in a
 * Mode are silently replaced, while a time-out out of range is an error.
 */
#include "serial/line.h"

#include <array>

namespace serial {

namespace {
// Parity and stop bits go to the system by their own numbers; anything else
// falls back to the first entry.
constexpr std::array kParities = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
constexpr std::array kStopBits = {StopBits::One, StopBits::OnePointFive, StopBits::Two};

// Works only while each entry stands at the index equal to its number. Parity 7 lies outside 0 to
// 4 and gives None.
template <class T, size_t N>
T lookup(const std::array<T, N>& table, T v) {
  auto i = static_cast<int>(v);
  return i >= 0 && i < static_cast<int>(N) ? table[static_cast<size_t>(i)] : table[0];
}
}  // namespace

LineSettings ResolveMode(const Mode& mode) {
  LineSettings s;
  s.BaudRate = mode.BaudRate == 0 ? 9600 : mode.BaudRate;
  s.DataBits = mode.DataBits == 0 ? 8 : mode.DataBits;
  s.Parity = lookup(kParities, mode.Parity);
  s.StopBits = lookup(kStopBits, mode.StopBits);
  if (mode.InitialStatusBits) {
    s.DTR = mode.InitialStatusBits->DTR;
    s.RTS = mode.InitialStatusBits->RTS;
  }
  return s;
}

utilx::Result<std::optional<std::uint32_t>> ReadTimeoutMillis(Duration d) {
  // Must come first: kNoTimeout is -1 ns, which the cut to milliseconds would turn into 0.
  if (d == kNoTimeout) return std::optional<std::uint32_t>{};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();  // toward zero
  if (ms < 0 || ms > 0xFFFFFFFELL) return utilx::Fail(ErrInvalidTimeoutValue);
  if (ms > kMaxReadTimeoutMs) ms = kMaxReadTimeoutMs;
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(ms)};
}

}  // namespace serial
