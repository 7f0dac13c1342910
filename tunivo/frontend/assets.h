#pragma once
// The built page the program carries: index.html, assets/... and the carried
// files under resources/, looked up by their exact relative name.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunivo::frontend {

std::optional<std::span<const uint8_t>> ShippedFile(std::string_view name);
std::vector<std::string_view> ShippedNames();

}  // namespace tunivo::frontend
