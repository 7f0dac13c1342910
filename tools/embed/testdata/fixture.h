/*
 * Declares the lookups over the embedded fixture tree; an unknown name gives nullopt.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace embed_fixture {
std::optional<std::span<const uint8_t>> ShippedFile(std::string_view name);
std::vector<std::string_view> ShippedNames();
}  // namespace embed_fixture
