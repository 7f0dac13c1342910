/*
 * Converts UUIDs between four 32-bit words, text and two byte orders. New and ParseUUID read the
 * most significant part first and fill word 3 down to word 0. Bytes and UnmarshalBinary form a
 * pair that starts at the low byte of word 0, so output of Bytes must not be fed to New. A failed
 * unmarshal returns before the assignment and leaves the old value in place.
 */
#include "bluetooth/uuid.h"

#include <fmt/format.h>

#include "bluetooth/errors.h"

namespace bluetooth {

UUID UUID::New(std::span<const uint8_t, 16> b) {
  std::array<uint32_t, 4> w{};
  for (size_t i = 0; i < 16; ++i) {
    size_t word = 3 - i / 4;
    // Bytes 0 to 3 shift into word 3: 00 00 18 0f becomes 0x0000180f.
    w[word] = (w[word] << 8) | b[i];
  }
  return UUID(w);
}

UUID UUID::Replace16BitComponent(uint16_t n) const {
  auto w = w_;
  w[3] = (w[3] & 0xFFFF0000u) | n;
  return UUID(w);
}

std::string UUID::String() const {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:04x}{:08x}", w_[3], w_[2] >> 16, w_[2] & 0xFFFF, w_[1] >> 16,
                     w_[1] & 0xFFFF, w_[0]);
}

std::vector<uint8_t> UUID::Bytes() const {
  std::vector<uint8_t> out;
  out.reserve(16);
  for (uint32_t w : w_)
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(w >> s));
  return out;
}

utilx::Status UUID::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.size() != 16) return utilx::Fail(ErrUnmarshalUUID);
  std::array<uint32_t, 4> w{};
  for (size_t i = 0; i < 16; ++i) w[i / 4] |= static_cast<uint32_t>(data[i]) << (8 * (i % 4));
  w_ = w;
  return utilx::Ok();
}

utilx::Status UUID::UnmarshalText(std::string_view text) {
  auto u = ParseUUID(text);
  if (!u) return utilx::Fail(u.error());
  *this = *u;
  return utilx::Ok();
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

utilx::Result<UUID> ParseUUID(std::string_view text) {
  if (text.size() == 4 || text.size() == 8) {
    uint32_t n = 0;
    for (char c : text) {
      int v = hexValue(c);
      if (v < 0) return utilx::Fail(ErrParseUUID);
      n = (n << 4) | static_cast<uint32_t>(v);
    }
    // Up to eight digits fill the 32 bits without overflow; "180f" gives 0x180f.
    return UUID::New32Bit(n);
  }
  if (text.size() != 36) return utilx::Fail(ErrParseUUID);
  std::array<uint32_t, 4> w{};
  size_t pos = 0;
  for (int digit = 0; digit < 32; ++digit) {
    // The dashes of the canonical form come before digits 8, 12, 16 and 20, multiples of four, so
    // they are stepped over here.
    if (digit % 4 == 0 && pos < text.size() && text[pos] == '-') ++pos;
    if (pos >= text.size()) return utilx::Fail(ErrParseUUID);
    int v = hexValue(text[pos++]);
    if (v < 0) return utilx::Fail(ErrParseUUID);
    size_t word = 3 - static_cast<size_t>(digit / 8);
    w[word] = (w[word] << 4) | static_cast<uint32_t>(v);
  }
  return UUID(w);
}

}  // namespace bluetooth
