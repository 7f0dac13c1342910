/*
 * Builds stream frames byte by byte, body first, then a CRC over everything before it.
 */
#include "serialx/testing/stream_frames.h"

#include "serialx/handler/stream_parser.h"

namespace serialx::testing {

namespace {
void appendCRC(driver::Bytes& b) {
  const uint32_t c = handler::StreamCRC32(b);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(c >> (8 * i)));
}
}  // namespace

driver::Bytes StreamFrameBytes(uint8_t seq, uint8_t type, uint8_t fill, uint8_t header) {
  driver::Bytes b{header, 0x81, type, seq};
  // The cast wraps the payload past 255: with fill 200, byte 56 is 0 again.
  for (int i = 0; i < 128; ++i) b.push_back(static_cast<uint8_t>(fill + i));
  appendCRC(b);
  return b;
}

driver::Bytes BadCRCFrameBytes(uint8_t seq, uint8_t fill) {
  driver::Bytes b = StreamFrameBytes(seq, 1, fill);
  // Index 135 is the last of 4 + 128 + 4 bytes, so the CRC is spoiled and the payload stays
  // intact.
  b[135] ^= 0x5A;
  return b;
}

driver::Bytes StreamAckFrame() {
  driver::Bytes b{0xFE, 0x03, 0x81, 0x00, 0x00, 0x00};
  appendCRC(b);
  return b;
}

driver::Bytes Cat(std::initializer_list<driver::Bytes> parts) {
  driver::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace serialx::testing
