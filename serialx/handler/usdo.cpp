/*
 * Builds USDO request frames and takes replies apart, working on byte buffers alone without any
 * I/O or stored state. The caller keeps the session ID and the segment counter and passes them to
 * both the builder and the matching check. A read begins with ReadRequest; CheckReadReply then
 * yields either the data or a total size, and in the second case the data are fetched with
 * SegmentRequest and CheckSegmentReply. The checks test the length before they index into a reply,
 * and they report an abort before they compare a session ID or counter.
 */
#include "serialx/handler/usdo.h"

#include "serialx/handler/errors.h"

namespace serialx::handler::usdo {

using utilx::Error;
using utilx::Errorf;
using utilx::Fail;

namespace {

// The caller must have made sure that four bytes exist from `at` on.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The abort a reply carries: the code is one byte in a short reply, four in
// a long one.
Error abortOf(std::span<const uint8_t> reply) {
  // The callers guarantee as few as four bytes, so the length is tested again before byte 6 is
  // read.
  if (reply.size() < 7) return ErrInvalidDataLength;
  if (reply.size() < 10) return ParseAbort(reply[6]);
  return ParseAbort(le32(reply, 6));
}

void putHeader(Bytes& b, uint8_t station, uint8_t cmd, uint8_t sid) {
  b.push_back(station);
  b.push_back(cmd);
  b.push_back(sid);
}

// The sub-index comes before the index here, unlike in the classic frames: 0x1008 sub 0 is sent as
// 00 08 10.
void putAddress(Bytes& b, uint16_t index, uint8_t sub) {
  b.push_back(sub);
  b.push_back(static_cast<uint8_t>(index & 0xFF));
  b.push_back(static_cast<uint8_t>(index >> 8));
}

}  // namespace

Error ParseAbort(uint32_t code) { return AbortError(code); }

// Eight bytes go before the data: three of header, three of address, the type and the count. The
// count is a single byte, so the caller must keep the data to 255 bytes.
Bytes WriteRequest(uint8_t station, uint8_t sid, uint16_t index, uint8_t sub, uint8_t type,
                   std::span<const uint8_t> data) {
  Bytes b;
  b.reserve(8 + data.size());
  putHeader(b, station, kWrite, sid);
  putAddress(b, index, sub);
  b.push_back(type);
  b.push_back(static_cast<uint8_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes ReadRequest(uint8_t station, uint8_t sid, uint16_t index, uint8_t sub) {
  Bytes b;
  putHeader(b, station, kRead, sid);
  putAddress(b, index, sub);
  return b;
}

// Has no address: the session ID and the counter alone tell which segment is wanted.
Bytes SegmentRequest(uint8_t station, uint8_t sid, uint8_t counter) {
  Bytes b;
  putHeader(b, station, kSegment, sid);
  b.push_back(counter);
  return b;
}

// Each item takes four bytes, a zero and then the address, so 0x100800 becomes 00 00 08 10.
Bytes BulkRequest(uint8_t station, uint8_t sid, const std::vector<BulkReadItem>& items) {
  Bytes b;
  b.reserve(4 + 4 * items.size());
  putHeader(b, station, kBulk, sid);
  b.push_back(static_cast<uint8_t>(items.size()));
  for (const auto& it : items) {
    b.push_back(0);
    putAddress(b, static_cast<uint16_t>(it.Address >> 8), static_cast<uint8_t>(it.Address & 0xFF));
  }
  return b;
}

Error CheckWriteReply(std::span<const uint8_t> reply, int clientID, uint8_t sid) {
  if (reply.size() < 6) return ErrInvalidDataLength;
  if (reply[0] != static_cast<uint8_t>(clientID)) return ErrInvalidID;
  // Tested before the function code and the session, so a refusal reaches the caller as its abort
  // code and not as a mismatch.
  if (reply[1] == kAbort) return abortOf(reply);
  if (reply[1] != kWriteOk) return ErrInvalidFunctionCode;
  if (reply[2] != sid) return Errorf("USDO write: session ID mismatch, expected %d, got %d", int{sid}, int{reply[2]});
  return Error();
}

ReadReply CheckReadReply(std::span<const uint8_t> reply, int clientID, uint8_t sid) {
  if (reply.size() < 6) return ErrInvalidDataLength;
  if (reply[0] != static_cast<uint8_t>(clientID)) return ErrInvalidID;
  if (reply[1] == kAbort) return abortOf(reply);
  if (reply[2] != sid) return Errorf("USDO read: session ID mismatch, expected %d, got %d", int{sid}, int{reply[2]});
  switch (reply[1]) {
    case kReadExpedited: {
      // The first test guards the read of byte 7, the data length. A longer reply is accepted and
      // the bytes past the length are dropped: with a length of 3, bytes 8 to 10 are kept.
      if (reply.size() < 8 || reply.size() < 8u + reply[7]) return ErrInvalidDataLength;
      return Expedited{reply[6], Bytes(reply.begin() + 8, reply.begin() + 8 + reply[7])};
    }
    case kReadSegmented:
      // The total size fills bytes 8 to 11, hence the minimum of twelve. No data come with this
      // reply.
      if (reply.size() < 12) return ErrInvalidDataLength;
      return Segmented{reply[6], le32(reply, 8)};
    default:
      return Errorf("USDO read: unexpected SCS function code 0x%02X", int{reply[1]});
  }
}

// Takes no station ID, so unlike CheckWriteReply it leaves byte 0 uncompared.
Error CheckBootloaderWriteReply(std::span<const uint8_t> reply, uint8_t sid) {
  if (reply.size() < 6) return ErrInvalidDataLength;
  if (reply[1] == kAbort) return abortOf(reply);
  if (reply[1] != kWriteOk) return ErrInvalidFunctionCode;
  if (reply[2] != sid)
    return Errorf("bootloader write: session ID mismatch, expected %d, got %d", int{sid}, int{reply[2]});
  return Error();
}

// Accepts expedited data only; a segmented answer ends in the function code error.
utilx::Result<Expedited> CheckBootloaderReadReply(std::span<const uint8_t> reply, uint8_t sid) {
  if (reply.size() < 6) return Fail(ErrInvalidDataLength);
  if (reply[1] == kAbort) return Fail(abortOf(reply));
  if (reply[2] != sid)
    return Fail(Errorf("bootloader read: session ID mismatch, expected %d, got %d", int{sid}, int{reply[2]}));
  if (reply[1] != kReadExpedited)
    return Fail(Errorf("bootloader read: unexpected SCS function code 0x%02X", int{reply[1]}));
  if (reply.size() < 8 || reply.size() < 8u + reply[7]) return Fail(ErrInvalidDataLength);
  return Expedited{reply[6], Bytes(reply.begin() + 8, reply.begin() + 8 + reply[7])};
}

// Byte 3 changes its meaning with the function code: the counter in a middle segment, the number
// of data bytes in the last one. The counter is therefore compared for middle segments only.
utilx::Result<SegmentData> CheckSegmentReply(std::span<const uint8_t> reply, int clientID, uint8_t counter) {
  if (reply.size() < 4) return Fail(ErrInvalidDataLength);
  if (reply[0] != static_cast<uint8_t>(clientID)) return Fail(ErrInvalidID);
  switch (reply[1]) {
    case kAbort:
      return Fail(abortOf(reply));
    case kSegmentData:
      if (reply[3] != counter)
        return Fail(Errorf("USDO segmented read: counter mismatch, expected %d, got %d", int{counter}, int{reply[3]}));
      // A middle segment states no length, so it has to be a full frame, and its payload is the
      // sixty bytes from 4 to 63.
      if (reply.size() < kFrameMax) return Fail(ErrInvalidDataLength);
      return SegmentData{Bytes(reply.begin() + 4, reply.begin() + 64), false};
    case kSegmentLast: {
      const uint8_t m = reply[3];
      if (m < 1 || m > kSegmentPayload)
        return Fail(Errorf("USDO segmented read: invalid last segment length %d", int{m}));
      // The driver hands over the padded frame, so more than 4 + m bytes is
      // the normal case.
      if (reply.size() < 4u + m) return Fail(ErrInvalidDataLength);
      return SegmentData{Bytes(reply.begin() + 4, reply.begin() + 4 + m), true};
    }
    default:
      return Fail(Errorf("USDO segmented read: unexpected SSCS function code 0x%02X", int{reply[1]}));
  }
}

// Returns 0 for a type that is not one of these integers. EncodeInt then gives an empty buffer,
// DecodeRead falls back to the width of the reply, and CheckBulkReply marks the item with an
// error.
int Width(const DataType& dt) {
  const auto& n = dt.String();
  if (n == "Integer8" || n == "Unsigned8") return 1;
  if (n == "Integer16" || n == "Unsigned16") return 2;
  if (n == "Integer32" || n == "Unsigned32") return 4;
  return 0;
}

// Writes the low bytes first and drops what exceeds the width: -2 as Integer16 gives FE FF, and
// 300 as Unsigned8 gives 2C.
Bytes EncodeInt(const DataType& dt, int64_t v) {
  Bytes b(static_cast<size_t>(Width(dt)));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  return b;
}

namespace {
// The low `width` bytes of b, little-endian, sign-extended when asked.
int64_t decodeLE(std::span<const uint8_t> b, int width, bool isSigned) {
  uint64_t v = 0;
  // Starts at the highest byte so that each shift makes room for the next lower one: 34 12 becomes
  // 0x1234. b must hold at least `width` bytes.
  for (int i = width; i-- > 0;) v = (v << 8) | b[static_cast<size_t>(i)];
  if (!isSigned) return static_cast<int64_t>(v);
  // The narrowing cast extends the sign, so FF with width 1 becomes -1. The default serves width
  // 4, the only other width that Width gives a signed type.
  switch (width) {
    case 1:
      return static_cast<int8_t>(v);
    case 2:
      return static_cast<int16_t>(v);
    default:
      return static_cast<int32_t>(v);
  }
}

bool isSignedType(const DataType& dt) { return dt.String().starts_with("Integer"); }
}  // namespace

utilx::Result<int64_t> DecodeRead(const DataType& dt, std::span<const uint8_t> bytes) {
  const int n = static_cast<int>(bytes.size());
  if (n != 1 && n != 2 && n != 4) return Fail(ErrInvalidDataLength);
  // A signed type narrower than the reply takes only its own low bytes.
  const int w = Width(dt);
  // An Integer8 read from FE FF FF FF uses FE alone and gives -2. Other cases are decoded unsigned
  // over the full reply, so a single FF for an Integer32 gives 255.
  if (isSignedType(dt) && w > 0 && w <= n) return decodeLE(bytes, w, true);
  return decodeLE(bytes, n, false);
}

// Results come back in request order, and position alone ties a field to its item. A refused item
// carries its own error and leaves the others valid, while a fault in the frame itself fails the
// whole call.
utilx::Result<std::vector<BulkReadResult>> CheckBulkReply(std::span<const uint8_t> reply, int clientID, uint8_t sid,
                                                          const std::vector<BulkReadItem>& items) {
  if (reply.size() < 4) return Fail(ErrInvalidDataLength);
  if (reply[0] != static_cast<uint8_t>(clientID)) return Fail(ErrInvalidID);
  if (reply[1] == kAbort) return Fail(abortOf(reply));
  if (reply[1] != kBulkOk) return Fail(ErrInvalidFunctionCode);
  if (reply[2] != sid)
    return Fail(Errorf("USDO bulk read: session ID mismatch, expected %d, got %d", int{sid}, int{reply[2]}));
  const int want = 4 * static_cast<int>(items.size());
  // Byte 3 can hold at most 255, so a reply can match no more than 63 items, which take 252 bytes.
  if (reply[3] != want) return Fail(Errorf("USDO bulk read: unexpected OBBYTE %d, expected %d", int{reply[3]}, want));
  if (reply.size() < 4u + reply[3]) return Fail(ErrInvalidDataLength);
  std::vector<BulkReadResult> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Fields are four bytes wide whatever the type: the third item starts at byte 12.
    const auto field = reply.subspan(4 + 4 * i, 4);
    BulkReadResult r{items[i].Address, 0, Error()};
    // Three FE bytes mark an item the drive refused, and the fourth byte is its abort code.
    if (field[0] == 0xFE && field[1] == 0xFE && field[2] == 0xFE) {
      r.Error = ParseAbort(field[3]);
    } else if (const int w = Width(items[i].DataType); w == 0) {
      r.Error = ErrInvalidDataType;
    } else {
      // Only the low bytes of the field count: an Integer16 in FE FF 00 00 is -2.
      r.Value = decodeLE(field, w, isSignedType(items[i].DataType));
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace serialx::handler::usdo
