#pragma once
// Test helpers that speak to the drive in its serial frames: a request as a
// client builds it, and what the drive's answer to it says.

#include <cstdint>
#include <vector>

#include "tools/drivesim/drive.h"

namespace drivesim::testing {

// Station, function code, the object's key (index low and high byte, then
// subindex), four data bytes low first, and the checksum that makes the
// frame's byte sum 0.
inline std::vector<uint8_t> Request(uint8_t station, uint8_t code, uint32_t key, uint32_t data = 0) {
  std::vector<uint8_t> b{station,
                         code,
                         uint8_t(key >> 8),
                         uint8_t(key >> 16),
                         uint8_t(key),
                         uint8_t(data),
                         uint8_t(data >> 8),
                         uint8_t(data >> 16),
                         uint8_t(data >> 24)};
  // Computed here as a client does, not by the drive's own code.
  uint8_t sum = 0;
  for (uint8_t c : b) sum = uint8_t(sum + c);
  b.push_back(uint8_t(-sum));
  return b;
}

// What a request got: the value read (or 0 for a write), or the abort code.
struct Got {
  int64_t value = 0;
  uint32_t abort = 0;
  bool replied = false;
};

// Feeds one request to the drive at `now` and reads its answer; a read's
// value is as wide as the reply's function code says.
inline Got Ask(Drive& drive, uint8_t station, uint8_t code, uint32_t key, uint32_t data, Time now) {
  Got g;
  for (const auto& o : drive.FeedSerial(Request(station, code, key, data), now)) {
    if (o.bytes.size() != kSerialFrameLen) continue;
    g.replied = true;
    const uint32_t raw = o.bytes[5] | (o.bytes[6] << 8) | (o.bytes[7] << 16) | (uint32_t(o.bytes[8]) << 24);
    if (o.bytes[1] == fn::kAbort) g.abort = raw;
    else if (o.bytes[1] == fn::kRead2) g.value = raw & 0xFFFF;
    else if (o.bytes[1] == fn::kRead1) g.value = raw & 0xFF;
    else g.value = raw;
  }
  return g;
}

}  // namespace drivesim::testing
