#pragma once
// The bit rates a search tries, fixed per link kind and in the order given.

#include <optional>
#include <span>
#include <string_view>

namespace tunivo::dpjsdk {

// The table of "RS232", "RS485", "PCAN" or "CXCAN"; none for any other key.
std::optional<std::span<const int>> BaudRates(std::string_view key);

}  // namespace tunivo::dpjsdk
