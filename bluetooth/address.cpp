/*
 * Converts six-byte device addresses to text and integer form and reads them back from text or
 * bytes. ParseMAC does the text decoding; UnmarshalText and Set both go through it and assign only
 * on success, so a failed parse leaves the old value.
 */
#include "bluetooth/address.h"

#include <fmt/format.h>

#include "bluetooth/errors.h"

namespace bluetooth {

std::string MAC::String() const {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", b[5], b[4], b[3], b[2], b[1], b[0]);
}

utilx::Status MAC::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.size() != 6) return utilx::Fail(ErrUnmarshalMAC);
  for (size_t i = 0; i < 6; ++i) b[i] = data[i];
  return utilx::Ok();
}

utilx::Status MAC::UnmarshalText(std::string_view text) {
  auto m = ParseMAC(text);
  if (!m) return utilx::Fail(m.error());
  *this = *m;
  return utilx::Ok();
}

uint64_t MAC::Uint64() const {
  uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = (v << 8) | b[static_cast<size_t>(i)];
  return v;
}

utilx::Result<MAC> ParseMAC(std::string_view text) {
  MAC m;
  int nibble = 0;  // 0 is the high half of byte 5
  for (char c : text) {
    if (c == ':') continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return utilx::Fail(ErrParseMAC);
    // A thirteenth digit would make the index below wrap, since 5 - 12 / 2 is -1.
    if (nibble >= 12) return utilx::Fail(ErrParseMAC);
    // For "1A:..." digit 0 stores 0x10 in byte 5 and digit 1 ors in 0x0A; digits 10 and 11 fill
    // byte 0.
    size_t byte = 5 - static_cast<size_t>(nibble / 2);
    if (nibble % 2 == 0) m.b[byte] = static_cast<uint8_t>(v << 4);
    else m.b[byte] |= static_cast<uint8_t>(v);
    ++nibble;
  }
  if (nibble != 12) return utilx::Fail(ErrParseMAC);
  return m;
}

utilx::Status MACAddress::Set(std::string_view text) {
  auto m = ParseMAC(text);
  if (!m) return utilx::Fail(m.error());
  mac_ = *m;
  return utilx::Ok();
}

}  // namespace bluetooth
