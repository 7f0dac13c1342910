#pragma once
// What the update steps carry: the hand-over script ("bat/update.sh") and the
// public key that program updates are signed for ("keys/update.pem").

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunivo::newsdk::carried {
std::optional<std::span<const uint8_t>> ShippedFile(std::string_view name);
std::vector<std::string_view> ShippedNames();
}  // namespace tunivo::newsdk::carried
