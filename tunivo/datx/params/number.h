#pragma once
// Integer parsing with the rules the sheets were written for: an optional
// sign, digits of the base and nothing else (no blanks, no prefix).

#include <cstdint>
#include <string_view>

#include "utilx/error.h"

namespace tunivo::datx::params {

extern const utilx::Error ErrSyntax;  // "invalid syntax"
extern const utilx::Error ErrRange;   // "value out of range"

// A signed integer of the given bit size (8 to 64) in base 2 to 36.
utilx::Result<int64_t> ParseInt(std::string_view s, int base, int bits = 64);
// An unsigned integer of the given bit size.
utilx::Result<uint64_t> ParseUint(std::string_view s, int base, int bits = 64);

}  // namespace tunivo::datx::params
