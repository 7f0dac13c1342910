#pragma once
// The serial port over the Win32 communications calls: an overlapped
// exclusive handle, one manual-reset event per direction made once at open,
// and the read time-outs that make ReadFile return the waiting bytes at once.

#include <memory>
#include <string>
#include <string_view>

#include "serial/port.h"

namespace serial::win32 {

[[nodiscard]] utilx::Result<std::unique_ptr<Port>> OpenPort(std::string_view name, const Mode& mode);

// The system's text for a Win32 error code, as an error.
utilx::Error SystemError(unsigned long code);

}  // namespace serial::win32
