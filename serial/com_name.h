#pragma once
// Windows port names come from project files and the page, so only COM
// ports are taken: "COM3" or the device path "\\.\COM3" (any letter case).

#include <string>
#include <string_view>

#include "utilx/error.h"

namespace serial {

// The device path ("\\.\COM3") for name, or "Invalid serial port".
[[nodiscard]] utilx::Result<std::string> ComDevicePath(std::string_view name);

}  // namespace serial
