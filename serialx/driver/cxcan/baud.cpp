#include "serialx/driver/cxcan/baud.h"

namespace serialx::driver::cxcan {

const std::map<int, BaudRateConfig>& BaudTable() {
  static const std::map<int, BaudRateConfig> kTable = [] {
    // The odd rates are keyed as the adapter's tools name them (666000, not
    // 666666), so a rate typed from their lists is found.
    struct Row {
      int bps;
      uint8_t t0, t1;
    };
    constexpr Row kRows[] = {
        {1000000, 0x00, 0x14}, {800000, 0x00, 0x16}, {666000, 0x80, 0xB6}, {500000, 0x00, 0x1C}, {400000, 0x80, 0xFA},
        {250000, 0x01, 0x1C},  {200000, 0x81, 0xFA}, {125000, 0x03, 0x1C}, {100000, 0x04, 0x1C}, {83000, 0x03, 0x6F},
        {80000, 0x83, 0xFF},   {66000, 0x04, 0x6F},  {50000, 0x09, 0x1C},  {40000, 0x87, 0xFF},  {33000, 0x09, 0x6F},
        {20000, 0x18, 0x1C},   {10000, 0x31, 0x1C},
    };
    std::map<int, BaudRateConfig> m;
    for (const auto& r : kRows) {
      m[r.bps] = {r.t0, r.t1};
      m[r.bps / 1000] = {r.t0, r.t1};
    }
    return m;
  }();
  return kTable;
}

std::optional<BaudRateConfig> LookupBaud(int rate) {
  const auto& t = BaudTable();
  auto it = t.find(rate);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace serialx::driver::cxcan
