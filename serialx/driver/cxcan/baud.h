#pragma once
// The USB-CAN adapter's bit timings: the two timing registers of its CAN
// controller for each bit rate, keyed by bit/s and by kbit/s.

#include <cstdint>
#include <map>
#include <optional>

namespace serialx::driver::cxcan {

struct BaudRateConfig {
  uint8_t Timing0 = 0;
  uint8_t Timing1 = 0;
  friend bool operator==(const BaudRateConfig&, const BaudRateConfig&) = default;
};

// 17 rates, each under its bit/s and its kbit/s value.
const std::map<int, BaudRateConfig>& BaudTable();
std::optional<BaudRateConfig> LookupBaud(int rate);

}  // namespace serialx::driver::cxcan
