#pragma once
// Stream frames as a drive sends them, for tests of stream reception.

#include <cstdint>
#include <vector>

#include "serialx/driver/driver.h"

namespace serialx::testing {

// A 136-byte frame: header, 0x81, type, seq, 128 payload bytes (payload[i] =
// fill + i unless given), CRC-32 least significant byte first.
driver::Bytes StreamFrameBytes(uint8_t seq, uint8_t type = 1, uint8_t fill = 0, uint8_t header = 0xFE);
// The same frame with its CRC spoiled.
driver::Bytes BadCRCFrameBytes(uint8_t seq, uint8_t fill = 0);
// The host's acknowledgement frame of sequence 255: FE 03 81 00 00 00 + CRC.
driver::Bytes StreamAckFrame();
// Concatenation.
driver::Bytes Cat(std::initializer_list<driver::Bytes> parts);

}  // namespace serialx::testing
