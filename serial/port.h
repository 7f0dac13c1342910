#pragma once
// The serial-port contract: one open port with reads, writes, draining,
// purging, break, the DTR and RTS lines, the modem status lines and the count
// of received bytes waiting. Every platform implementation behaves the same:
//  - Read returns the bytes already waiting at once (up to the buffer size);
//    when none are waiting it returns as soon as the first byte arrives, or
//    with 0 bytes and no error when the read time-out elapses. Without a
//    time-out it waits for a byte, however long; Close and ResetInputBuffer
//    end such a wait.
//  - One reader and one writer may work at the same time; a second reader
//    (or writer) waits for the first.
//  - A closed port answers Read, Write and InputWaiting with
//    "Port has been closed"; so does a read that ResetInputBuffer aborts and a
//    line that hung up (adapter unplugged), with the system's cause.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "serial/port_error.h"
#include "utilx/error.h"

namespace serial {

using Duration = std::chrono::nanoseconds;

// SetReadTimeout's "no time-out": a read waits until a byte arrives.
inline constexpr Duration kNoTimeout{-1};

// The line's parity by the numbers the Windows device control block uses.
enum class Parity : int { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// Stop bits by the device control block's numbers.
enum class StopBits : int { One = 0, OnePointFive = 1, Two = 2 };

struct ModemOutputBits {
  bool RTS = false;
  bool DTR = false;
};

struct ModemStatusBits {
  bool CTS = false;
  bool DSR = false;
  bool RI = false;
  bool DCD = false;
};

struct Mode {
  int BaudRate = 0;  // 0 means 9600
  int DataBits = 0;  // 0 means 8
  serial::Parity Parity = serial::Parity::None;
  serial::StopBits StopBits = serial::StopBits::One;
  // The DTR and RTS lines at open; absent means both on.
  std::optional<ModemOutputBits> InitialStatusBits = std::nullopt;
};

// A read or write: the count moved, and the error that ended it (none for a
// plain completion or a read time-out with Count 0).
struct [[nodiscard]] IoResult {
  std::size_t Count = 0;
  utilx::Error Err;
};

class Port {
 public:
  virtual ~Port() = default;

  // Sets the break condition for d, then clears it.
  [[nodiscard]] virtual utilx::Status Break(Duration d) = 0;
  // Closes the port, ending a pending read or write first. May be called
  // more than once.
  [[nodiscard]] virtual utilx::Status Close() = 0;
  // Returns when the bytes written have left the port.
  [[nodiscard]] virtual utilx::Status Drain() = 0;
  [[nodiscard]] virtual utilx::Result<ModemStatusBits> GetModemStatusBits() = 0;
  // The number of received bytes not yet read.
  [[nodiscard]] virtual utilx::Result<int> InputWaiting() = 0;
  virtual IoResult Read(std::span<std::byte> buf) = 0;
  // Drops unread input and ends a pending read.
  [[nodiscard]] virtual utilx::Status ResetInputBuffer() = 0;
  // Drops output not yet sent.
  [[nodiscard]] virtual utilx::Status ResetOutputBuffer() = 0;
  [[nodiscard]] virtual utilx::Status SetDTR(bool on) = 0;
  // Changes the line settings; a failure closes the port.
  [[nodiscard]] virtual utilx::Status SetMode(const Mode& mode) = 0;
  [[nodiscard]] virtual utilx::Status SetRTS(bool on) = 0;
  // kNoTimeout, or a time-out of 0 to 0xFFFFFFFE ms (cut to whole ms; above
  // 0x7FFFFFFE ms it is lowered to that). Anything else fails with
  // "Timeout value invalid or not supported" and keeps the old time-out.
  [[nodiscard]] virtual utilx::Status SetReadTimeout(Duration d) = 0;
  // Writes all bytes and waits until the system has taken them.
  virtual IoResult Write(std::span<const std::byte> data) = 0;
  // Writes what the system takes at once, without waiting for room or for
  // another writer: the count taken, possibly 0. A port that cannot tell
  // takes nothing, and the caller writes the normal way.
  virtual IoResult WriteNow(std::span<const std::byte> data) {
    (void)data;
    return {0, {}};
  }
};

// Opens the named port with the platform's implementation: "COM3" or
// "\\.\COM3" on Windows; "ttyUSB0" (under /dev) or a /dev/... path on Linux.
[[nodiscard]] utilx::Result<std::unique_ptr<Port>> Open(std::string_view name, const Mode& mode);

}  // namespace serial
