#pragma once
// Bluetooth device addresses: six bytes, byte 0 the least significant (the
// last pair of the text form).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace bluetooth {

struct MAC {
  std::array<uint8_t, 6> b{};

  // "11:22:33:44:55:66", byte 5 first, upper case.
  std::string String() const;
  // The six bytes, byte 0 first.
  std::vector<uint8_t> MarshalBinary() const { return {b.begin(), b.end()}; }
  utilx::Status UnmarshalBinary(std::span<const uint8_t> data);
  utilx::Status UnmarshalText(std::string_view text);
  // The 48-bit number, byte 0 the least significant.
  uint64_t Uint64() const;
  friend bool operator==(const MAC&, const MAC&) = default;
};

// Colons may stand anywhere or be left out; exactly twelve digits 0-9 or
// A-F (upper case only).
utilx::Result<MAC> ParseMAC(std::string_view text);

class MACAddress {
 public:
  MACAddress() = default;
  explicit MACAddress(MAC m, bool random = false) : mac_(m), isRandom_(random) {}
  const MAC& Mac() const { return mac_; }
  bool IsRandom() const { return isRandom_; }
  void SetRandom(bool v) { isRandom_ = v; }
  // Keeps the previous address when the text is invalid.
  utilx::Status Set(std::string_view text);
  std::string String() const { return mac_.String(); }
  friend bool operator==(const MACAddress&, const MACAddress&) = default;

 private:
  MAC mac_{};
  bool isRandom_ = false;
};

struct Address {
  bluetooth::MACAddress MACAddress;
  std::string String() const { return MACAddress.String(); }
  friend bool operator==(const Address&, const Address&) = default;
};

}  // namespace bluetooth
