#pragma once
// The object-access frame: one request before it becomes bytes, and the
// pure helpers that build and read frames.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serialx/driver/driver.h"

namespace serialx::handler {

using Bytes = std::vector<uint8_t>;

// Function codes of object access.
inline constexpr uint8_t kFnRead = 0x40;
inline constexpr uint8_t kFnRead4 = 0x43;
inline constexpr uint8_t kFnRead2 = 0x4B;
inline constexpr uint8_t kFnRead1 = 0x4F;
inline constexpr uint8_t kFnWriteOK = 0x60;
inline constexpr uint8_t kFnAbort = 0x80;
inline constexpr uint8_t kFnTextStart = 0x21;
inline constexpr uint8_t kFnSize = 0x41;
inline constexpr uint8_t kFnSegEven = 0x60;
inline constexpr uint8_t kFnSegOdd = 0x70;

struct CMD {
  uint8_t NO = 0;                               // station number
  uint8_t Fn = 0;                               // function code
  std::optional<std::array<uint8_t, 2>> Index;  // high byte first
  std::optional<uint8_t> SubIndex;
  bool bigEndian = false;  // DATA goes out in order (text segments)
  Bytes DATA;              // integers big-endian, so the wire carries them little-endian

  // The frame: [station] fn [index lo, hi] [sub] data [checksum]. Data
  // shorter than 4 bytes is padded with zeros in front to 4 first.
  Bytes GetBytes(driver::DriverRule rule) const;

  // A request for an object: index and subindex from the OD key.
  static CMD ForObject(uint8_t station, uint8_t fn, uint32_t od);
};

// The two's complement of the byte sum, so a checked frame sums to 0.
uint8_t Checksum(std::span<const uint8_t> bytes);

// Lower-case hexadecimal, two digits per byte, no separators.
std::string HexText(std::span<const uint8_t> bytes);

// Four bytes little-endian from pos (missing bytes read as 0).
uint32_t LE32(std::span<const uint8_t> bytes, size_t pos);

// The value's low 32 bits, most significant byte first.
Bytes BE32(uint32_t v);

// Byte positions of the frame fields for one framing rule.
struct AdapterkeyframeIndex {
  int FnIndex = 0;
  int MainIndex = 0;
  int SubIndex = 0;
  int DataIndex = 0;
  int ChkIndex = 0;
};

// The frame length and field positions of a framing rule.
int FrameLength(driver::DriverRule rule);
AdapterkeyframeIndex KeyframeIndexFor(driver::DriverRule rule);

}  // namespace serialx::handler
