/*
 * Builds the archive in one pass: StoredZip writes a member's local header, name and data to one
 * buffer and its directory record to a second, then appends the second buffer and the end record.
 * The directory finds members by byte offset, so nothing may be inserted before a member once its
 * offset is taken.
 */
#pragma once
// A zip archive of stored (uncompressed) members, made in memory: the fuzz
// targets wrap fuzzed parts in a sound archive so that the fuzzer reaches
// the readers behind the archive layer at every run.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

// Works bit by bit with the reflected polynomial, inverted at start and end as zip readers expect:
// "123456789" gives 0xCBF43926, empty text gives 0.
inline uint32_t ZipCRC32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

inline std::vector<uint8_t> StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<uint8_t> out, central;
  // Low byte first, whatever the host's byte order: 0x04034b50 in 4 bytes goes out as 50 4b 03 04.
  auto put = [](std::vector<uint8_t>& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const auto& [name, data] : members) {
    // Taken before the header is written, since the directory must point at the header's first
    // byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = ZipCRC32(data);
    const auto size = static_cast<uint32_t>(data.size());
    const auto nameLen = static_cast<uint32_t>(name.size());
    put(out, 0x04034b50, 4);
    put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 2);
    // Stored data is as long packed as unpacked, hence the same size twice.
    put(out, crc, 4), put(out, size, 4), put(out, size, 4), put(out, nameLen, 2), put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    put(central, 0x02014b50, 4);
    put(central, 20, 2), put(central, 20, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0, 2), put(central, crc, 4), put(central, size, 4), put(central, size, 4);
    put(central, nameLen, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0, 4), put(central, offset, 4);
    central.insert(central.end(), name.begin(), name.end());
  }
  const auto cdOffset = static_cast<uint32_t>(out.size());
  const auto cdSize = static_cast<uint32_t>(central.size());
  out.insert(out.end(), central.begin(), central.end());
  put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2);
  put(out, static_cast<uint32_t>(members.size()), 2), put(out, static_cast<uint32_t>(members.size()), 2);
  put(out, cdSize, 4), put(out, cdOffset, 4), put(out, 0, 2);
  return out;
}

}  // namespace fuzz
