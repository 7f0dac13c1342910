#pragma once
// 128-bit UUIDs as four 32-bit words; word 0 is the least significant (the
// last eight digits of the text form). A 16-bit or 32-bit UUID is the
// Bluetooth base UUID with its number in word 3.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace bluetooth {

class UUID {
 public:
  constexpr UUID() = default;
  constexpr explicit UUID(std::array<uint32_t, 4> w) : w_(w) {}
  // The sixteen bytes in text order (byte 0 the most significant).
  static UUID New(std::span<const uint8_t, 16> bytes);
  static constexpr UUID New16Bit(uint16_t n) { return New32Bit(n); }
  static constexpr UUID New32Bit(uint32_t n) { return UUID({0x5F9B34FB, 0x80000080, 0x00001000, n}); }

  bool Is32Bit() const { return w_[0] == 0x5F9B34FB && w_[1] == 0x80000080 && w_[2] == 0x00001000; }
  bool Is16Bit() const { return Is32Bit() && w_[3] < 0x10000; }
  uint16_t Get16Bit() const { return static_cast<uint16_t>(w_[3] & 0xFFFF); }
  uint32_t Get32Bit() const { return w_[3]; }
  UUID Replace16BitComponent(uint16_t n) const;
  const std::array<uint32_t, 4>& Words() const { return w_; }

  // Canonical 36-character lower-case form.
  std::string String() const;
  // Word 0 first, each word least significant byte first.
  std::vector<uint8_t> Bytes() const;
  utilx::Status UnmarshalBinary(std::span<const uint8_t> data);
  utilx::Status UnmarshalText(std::string_view text);
  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  std::array<uint32_t, 4> w_{};
};

// 4 or 8 hexadecimal digits (a number over the base UUID), or the 36-character form.
utilx::Result<UUID> ParseUUID(std::string_view text);

}  // namespace bluetooth
