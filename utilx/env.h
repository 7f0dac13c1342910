#pragma once
// Required settings from the process environment.

#include <string>
#include <string_view>

namespace utilx {

// The value of the environment setting key. A setting that is unset or empty
// is a fatal misconfiguration: it is logged through the plain logger and the
// process ends with status 1.
std::string GetEnv(std::string_view key);

}  // namespace utilx
