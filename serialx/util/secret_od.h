#pragma once
// The drive's password object: what is written to it opens the factory
// objects, so no log carries its value and its read-back is never kept.

#include <cstdint>
#include <string_view>

namespace serialx::util {

inline constexpr uint32_t kPasswordOD = 0x2FFE00;  // (index << 8) | subindex
inline constexpr std::string_view kRedacted = "<redacted>";

constexpr bool IsSecretOD(uint32_t od) { return od == kPasswordOD; }

}  // namespace serialx::util
