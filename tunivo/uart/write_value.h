#pragma once
// A write value as the web UI sends it (a number or a text) turned into what
// the drive is given.

#include <cstdint>
#include <string>

#include "tunivo/uart/cmd.h"
#include "utilx/error.h"

namespace tunivo::uart {

// Wrapped by every parse failure of a write value.
extern const utilx::Error ErrParseValue;

// The text a text write sends: strings as they are, numbers in plain
// notation, null as "<nil>".
[[nodiscard]] std::string PlainText(const Json& v);

// The integer an integer write sends: the number rounded up. Non-finite
// numbers and numbers outside 64 bits fail like text that is no number.
[[nodiscard]] utilx::Result<int64_t> ParseIntValue(const Json& v);

}  // namespace tunivo::uart
