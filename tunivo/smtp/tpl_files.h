#pragma once
// The mail templates carried in the program.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunivo::smtp::tplfs {
std::optional<std::span<const uint8_t>> ShippedFile(std::string_view name);
std::vector<std::string_view> ShippedNames();
}  // namespace tunivo::smtp::tplfs
