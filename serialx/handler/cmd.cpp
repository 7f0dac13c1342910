/*
 * Builds object-access frames and reads values back out of raw bytes. ForObject splits an object
 * key into index and subindex; GetBytes then lays out the frame under a framing rule, which
 * decides whether the station and checksum bytes are present. FrameLength and KeyframeIndexFor
 * describe the same layout as numbers, so a change to one of the three needs the others changed
 * with it.
 */
#include "serialx/handler/cmd.h"

#include <algorithm>

namespace serialx::handler {

Bytes CMD::GetBytes(driver::DriverRule rule) const {
  Bytes out;
  out.reserve(16);
  if (rule.WithNO) out.push_back(NO);
  out.push_back(Fn);
  if (Index) {
    out.push_back((*Index)[1]);
    out.push_back((*Index)[0]);
  }
  if (SubIndex) out.push_back(*SubIndex);
  Bytes data = DATA;
  // Padding goes in front because DATA is big-endian: {3} becomes 00 00 00 03 and leaves as 03 00
  // 00 00. Longer data, such as a seven-byte text segment, is kept whole.
  if (data.size() < 4) data.insert(data.begin(), 4 - data.size(), 0);
  if (!bigEndian) std::reverse(data.begin(), data.end());
  out.insert(out.end(), data.begin(), data.end());
  if (rule.WithCHK) out.push_back(Checksum(out));
  return out;
}

CMD CMD::ForObject(uint8_t station, uint8_t fn, uint32_t od) {
  CMD c;
  c.NO = station;
  c.Fn = fn;
  c.Index = std::array<uint8_t, 2>{static_cast<uint8_t>(od >> 16), static_cast<uint8_t>(od >> 8)};
  c.SubIndex = static_cast<uint8_t>(od);
  return c;
}

uint8_t Checksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(-sum & 0xFF);
}

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}

uint32_t LE32(std::span<const uint8_t> bytes, size_t pos) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    if (pos + i < bytes.size()) v |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
  return v;
}

Bytes BE32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

int FrameLength(driver::DriverRule rule) { return 8 + (rule.WithNO ? 1 : 0) + (rule.WithCHK ? 1 : 0); }

AdapterkeyframeIndex KeyframeIndexFor(driver::DriverRule rule) {
  // Without a checksum, ChkIndex falls on the last data byte: 7 in an 8-byte frame.
  int n = rule.WithNO ? 1 : 0;
  return AdapterkeyframeIndex{n, n + 1, n + 3, n + 4, FrameLength(rule) - 1};
}

}  // namespace serialx::handler
