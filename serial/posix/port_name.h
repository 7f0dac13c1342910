#pragma once
// Port names come from project files and the page, so only device names are
// taken: a plain name such as "ttyUSB0" (looked up under /dev) or a path
// under /dev without "..".

#include <string>
#include <string_view>

#include "utilx/error.h"

namespace serial::posix {

// The device path for name, or "Invalid serial port".
[[nodiscard]] utilx::Result<std::string> DevicePath(std::string_view name);

}  // namespace serial::posix
