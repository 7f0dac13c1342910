#pragma once
// The user manuals the program carries: "help_en.pdf" and "help_zh.pdf",
// printed from manual/*.html at build time. A build without a browser to
// print them carries none.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunivo::envs::manual {
std::optional<std::span<const uint8_t>> ShippedFile(std::string_view name);
std::vector<std::string_view> ShippedNames();
}  // namespace tunivo::envs::manual
