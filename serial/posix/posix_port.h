#pragma once
// The serial port over termios. Reads wait in poll together with a wake-up
// descriptor per direction, so Close and the purges end a pending read or
// write; exclusive use comes from TIOCEXCL and flock (root ignores TIOCEXCL).

#include <memory>
#include <string_view>

#include "serial/port.h"

namespace serial::posix {

[[nodiscard]] utilx::Result<std::unique_ptr<Port>> OpenPort(std::string_view name, const Mode& mode);

}  // namespace serial::posix
