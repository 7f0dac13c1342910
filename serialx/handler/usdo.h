#pragma once
// Universal object access on CAN FD: the request and reply messages of one
// frame each (up to 64 bytes), built and checked without any I/O. The
// adapter runs the exchanges; these functions only say what goes out and
// what a reply means.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "serialx/driver/driver.h"
#include "serialx/types/bulk_read.h"
#include "serialx/types/data_type.h"
#include "utilx/error.h"

namespace serialx::handler::usdo {

using driver::Bytes;
using types::BulkReadItem;
using types::BulkReadResult;
using types::DataType;

inline constexpr uint8_t kWrite = 0x01, kWriteOk = 0x21;
inline constexpr uint8_t kRead = 0x11, kReadExpedited = 0x31, kReadSegmented = 0x32;
inline constexpr uint8_t kSegment = 0x13, kSegmentData = 0x33, kSegmentLast = 0x34;
inline constexpr uint8_t kBulk = 0x19, kBulkOk = 0x39;
inline constexpr uint8_t kAbort = 0x7F;

inline constexpr size_t kFrameMax = 64;
// A write's header takes 8 of the frame's 64 bytes.
inline constexpr size_t kMaxWriteData = kFrameMax - 8;
inline constexpr size_t kSegmentPayload = 60;

// The error of a drive's abort code: "0x%08X".
utilx::Error ParseAbort(uint32_t code);

Bytes WriteRequest(uint8_t station, uint8_t sid, uint16_t index, uint8_t sub, uint8_t type,
                   std::span<const uint8_t> data);
Bytes ReadRequest(uint8_t station, uint8_t sid, uint16_t index, uint8_t sub);
Bytes SegmentRequest(uint8_t station, uint8_t sid, uint8_t counter);
Bytes BulkRequest(uint8_t station, uint8_t sid, const std::vector<BulkReadItem>& items);

utilx::Error CheckWriteReply(std::span<const uint8_t> reply, int clientID, uint8_t sid);

struct Expedited {
  uint8_t type = 0;
  Bytes data;
};
struct Segmented {
  uint8_t type = 0;
  uint32_t total = 0;
};
using ReadReply = std::variant<utilx::Error, Expedited, Segmented>;
ReadReply CheckReadReply(std::span<const uint8_t> reply, int clientID, uint8_t sid);

struct SegmentData {
  Bytes data;
  bool last = false;
};
// The boot loader's answers to the same write and read requests: it does
// not name the client in byte 0, and reads come back in one frame only.
utilx::Error CheckBootloaderWriteReply(std::span<const uint8_t> reply, uint8_t sid);
utilx::Result<Expedited> CheckBootloaderReadReply(std::span<const uint8_t> reply, uint8_t sid);

utilx::Result<SegmentData> CheckSegmentReply(std::span<const uint8_t> reply, int clientID, uint8_t counter);

// One result per item; an error of the reply as a whole is answered as such.
utilx::Result<std::vector<BulkReadResult>> CheckBulkReply(std::span<const uint8_t> reply, int clientID, uint8_t sid,
                                                          const std::vector<BulkReadItem>& items);

// Bytes of an integer of this type on the wire (1, 2 or 4); 0 for an unknown
// type.
int Width(const DataType& dt);
// The low Width(dt) bytes of v, little-endian.
Bytes EncodeInt(const DataType& dt, int64_t v);
// An integer read's bytes decoded by their count and the asked type.
utilx::Result<int64_t> DecodeRead(const DataType& dt, std::span<const uint8_t> bytes);

}  // namespace serialx::handler::usdo
