// Text and block transfer in segments of seven bytes on classic frames.
#include <fmt/format.h>

#include "serialx/handler/adapter.h"
#include "serialx/util/log.h"
#include "utilx/logx/slog.h"

namespace serialx::handler {

using utilx::Error;
using utilx::Fail;
using utilx::logx::ToValue;

namespace {
constexpr size_t kSegment = 7;

struct Segment {
  // The high nibble is the segment number modulo 16. The low nibble is 0 for a full segment that
  // more follow, otherwise twice the count of unused bytes plus 1. The readers below unpack the
  // same low nibble.
  uint8_t code;
  Bytes data;  // seven bytes, zero-padded
};

// The segments of a text write. A text whose length is a nonzero multiple of
// seven ends with an extra segment that holds no text.
std::vector<Segment> textSegments(std::string_view text) {
  std::vector<Segment> out;
  const size_t n = text.size();
  size_t i = 0;
  // The second half of the condition lets the loop run once more after a full last segment. With n
  // = 7, segment 0 takes all the text and i reaches 7, then segment 1 is emitted empty. With n = 0
  // neither half holds, so an empty text has no segments.
  for (int seg = 0; i < n || (n > 0 && n % kSegment == 0 && i == n); ++seg) {
    // The number wraps after sixteen segments: segment 42 gives 672, which leaves 0xA0.
    const uint8_t base = static_cast<uint8_t>((seg * 16) & 0xFF);
    Bytes data(kSegment, 0);
    if (i == n) {  // the closing empty segment
      // 0x0F is 7 * 2 + 1: all seven bytes unused, and last.
      out.push_back({static_cast<uint8_t>(base + 0x0F), data});
      break;
    }
    const size_t m = std::min(kSegment, n - i);
    std::copy(text.begin() + i, text.begin() + i + m, data.begin());
    i += m;
    // One byte of text leaves six unused, so the flags are 6 * 2 + 1 = 0x0D; six bytes of text
    // give 0x03.
    uint8_t flags = m < kSegment ? static_cast<uint8_t>((kSegment - m) * 2 + 1) : 0;
    out.push_back({static_cast<uint8_t>(base + flags), data});
    if (m < kSegment) break;
  }
  return out;
}
}  // namespace

// On FD the whole text goes to writeUSDO. Otherwise a start frame carries the length and each
// segment is one exchange that must succeed before the next is sent. The context is consulted
// once, before the first frame, so a later cancel does not interrupt the segments.
Status Adapter::WTxt(const Context& ctx, int station, uint32_t od, std::string_view text) {
  if (ctx.Done()) return Fail(ErrCtxDone);
  if (IsFD()) {
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    // od packs the index above an eight-bit sub-index: 0x100800 splits into 0x1008 and 0x00.
    return writeUSDO(ctx, station, static_cast<uint16_t>(od >> 8), static_cast<uint8_t>(od & 0xFF),
                     static_cast<uint8_t>(types::kUSDOTypeText), std::span<const uint8_t>(b, text.size()));
  }

  std::vector<SerialPacket> packets;
  CMD start = CMD::ForObject(static_cast<uint8_t>(station), kFnTextStart, od);
  // A length of 300 goes out as 0x2C. The end of the text is marked by the code of the last
  // segment.
  start.DATA = {static_cast<uint8_t>(text.size() & 0xFF)};
  Exchanged ex = wBytesAndCheck(station, frameOf(start));
  packets.push_back(ex.Packet());
  Error err = ex.Err;
  if (!err) {
    for (const Segment& s : textSegments(text)) {
      // Acks carry the segment's high nibble moved up by two: code 0x09 is answered 0x20 and 0x6x
      // is answered 0x80. The cast wraps, so 0xE0 expects 0x00.
      const uint8_t expected = static_cast<uint8_t>((s.code & 0xF0) + 0x20);
      auto check = [this, station, expected](std::span<const uint8_t> reply) -> Error {
        // The station is checked even while the RS485 check is skipped.
        if (rule_.WithNO && reply[0] != static_cast<uint8_t>(station)) return ErrInvalidID;
        const uint8_t fn = reply[KeyframeIndex.FnIndex];
        if (fn == expected) return Error();
        // An abort must not count as accepted (segment 6's ack is 0x80 itself).
        if (fn == kFnAbort) return AbortError(LE32(reply, KeyframeIndex.DataIndex));
        // Any other code is logged and still accepted, so the write goes on with the next segment.
        utilx::logx::DefaultSlog()->Error("err ack bytes");
        return Error();
      };
      // Filled in by hand because a segment has no object index; text takes its place. "abc" goes
      // out as 01 09 61 62 63 00 00 00 00 plus checksum.
      CMD c;
      c.NO = static_cast<uint8_t>(station);
      c.Fn = s.code;
      c.DATA = s.data;
      c.bigEndian = true;
      Exchanged sx = wBytesAndCheck(station, frameOf(c), check);
      if (sx.Err) {
        err = sx.Err;
        break;
      }
      packets.push_back(sx.Packet());
    }
  }
  util::LogPack("W Txt ", err,
                {{"no", ToValue(station)},
                 {"od", ToValue(od)},
                 {"data", ToValue(std::string(text))},
                 {"packets", ToValue(PacketsText(packets))}});
  if (err) return Fail(err);
  return utilx::Ok();
}

// The parity of k picks both the request code and the toggle that the reply must show in its high
// nibble, so a repeated or skipped segment is noticed. An odd k accepts 0x19, whose high nibble is
// 1, and refuses 0x09.
Exchanged Adapter::segmentRead(int station, uint32_t od, int k) {
  const uint8_t reqFn = (k % 2) ? kFnSegOdd : kFnSegEven;
  const uint8_t toggle = (k % 2) ? 1 : 0;
  CMD c = CMD::ForObject(static_cast<uint8_t>(station), reqFn, od);
  auto check = [this, reqFn, toggle](std::span<const uint8_t> reply) -> Error {
    const uint8_t high = reply[KeyframeIndex.FnIndex] >> 4;
    if (high == toggle) return Error();
    return utilx::Join({ErrInvalidFunctionCode, utilx::Errorf("fn %X h-fn: %X", reqFn, high)});
  };
  return wBytesAndCheck(station, frameOf(c), check);
}

namespace {
Error sizeCheck(const AdapterkeyframeIndex& k, std::span<const uint8_t> reply) {
  const uint8_t fn = reply[k.FnIndex];
  if (fn == kFnSize) return Error();
  if (fn == kFnAbort) return AbortError(LE32(reply, k.DataIndex));
  return ErrInvalidFunctionCode;
}
}  // namespace

// On FD this reads the whole object and counts its bytes, so it costs a full transfer. On classic
// frames the size reply holds the length, low byte first: 10 27 00 00 is 10000.
Result<uint32_t> Adapter::GetChunkSize(const Context& ctx, int station, uint32_t od) {
  if (IsFD()) {
    auto r = readUSDO(ctx, station, static_cast<uint16_t>(od >> 8), static_cast<uint8_t>(od & 0xFF));
    if (!r) return Fail(r.error());
    return static_cast<uint32_t>(r->Data.size());
  }
  CMD c = CMD::ForObject(static_cast<uint8_t>(station), kFnRead, od);
  Exchanged ex = checkedExchange(
      station, frameOf(c), [this](std::span<const uint8_t> r) { return sizeCheck(KeyframeIndex, r); }, 0,
      /*addressed=*/true);
  if (ex.Err) return Fail(ex.Err);
  return LE32(ex.Reply, KeyframeIndex.DataIndex);
}

// Asks for the size, then fetches segments until the announced count is reached or the drive marks
// one as last. An error discards the bytes gathered so far.
Result<Bytes> Adapter::RBTxt(const Context& ctx, int station, uint32_t od) {
  if (IsFD()) {
    if (ctx.Done()) return Fail(ErrCtxDone);
    auto r = readUSDO(ctx, station, static_cast<uint16_t>(od >> 8), static_cast<uint8_t>(od & 0xFF));
    if (!r) return Fail(r.error());
    return std::move(r->Data);
  }
  std::vector<SerialPacket> packets;
  const auto& k = KeyframeIndex;
  Bytes out;
  Error err;
  CMD c = CMD::ForObject(static_cast<uint8_t>(station), kFnRead, od);
  Exchanged ex = checkedExchange(
      station, frameOf(c), [this](std::span<const uint8_t> r) { return sizeCheck(KeyframeIndex, r); }, 0,
      /*addressed=*/true);
  packets.push_back(ex.Packet());
  err = ex.Err;
  if (!err) {
    const uint64_t size = LE32(ex.Reply, k.DataIndex);
    // Rounds up: 10 bytes need 16 / 7 = 2 segments and 0 bytes need none. The 64-bit type keeps
    // the addition from wrapping for sizes near the 32-bit limit.
    const uint64_t segs = (size + kSegment - 1) / kSegment;
    for (uint64_t i = 0; i < segs; ++i) {
      Exchanged sx = segmentRead(station, od, static_cast<int>(i % 2));
      packets.push_back(sx.Packet());
      if (sx.Err) {
        err = sx.Err;
        break;
      }
      const uint8_t code = sx.Reply[k.FnIndex];
      // For 0x19 this gives 4 unused bytes, so three are kept.
      const size_t unused = (code >> 1) & 0x07;
      // Segment data follow the reply byte directly: no index in these frames.
      out.insert(out.end(), sx.Reply.begin() + k.FnIndex + 1, sx.Reply.begin() + k.FnIndex + 1 + (kSegment - unused));
      // A nonzero low nibble marks the last segment and ends the read even if fewer bytes came
      // than were announced.
      if (code & 0x0F) break;
    }
  }
  if (err) {
    util::LogNg("R Txt ", err,
                {{"no", ToValue(station)}, {"od", ToValue(od)}, {"packets", ToValue(PacketsText(packets))}});
    return Fail(err);
  }
  return out;
}

Result<std::string> Adapter::RTxt(const Context& ctx, int station, uint32_t od) {
  // RBTxt consults the context only on FD, so this check is what keeps a cancelled classic read
  // from sending its size request.
  if (ctx.Done()) return Fail(ErrCtxDone);
  auto b = RBTxt(ctx, station, od);
  if (!b) return Fail(b.error());
  return std::string(b->begin(), b->end());
}

// Reads one segment per call and sends no size request itself. The caller must step the index so
// that its parity alternates with the drive's toggle. On FD the index is ignored and the whole
// object comes back as one final chunk.
Result<Chunk> Adapter::RBTxtInChunk(const Context& ctx, int station, uint32_t od, int index) {
  if (IsFD()) {
    auto b = RBTxt(ctx, station, od);
    if (!b) return Fail(b.error());
    return Chunk{std::move(*b), -1};
  }
  Exchanged ex = segmentRead(station, od, index);
  if (ex.Err) {
    util::LogNg("R TxtInChunk ", ex.Err,
                {{"no", ToValue(station)}, {"od", ToValue(od)}, {"pack", ToValue(ex.Packet().String())}});
    return Fail(ex.Err);
  }
  const auto& k = KeyframeIndex;
  const uint8_t code = ex.Reply[k.FnIndex];
  const size_t unused = (code >> 1) & 0x07;
  Chunk ch;
  ch.Data.assign(ex.Reply.begin() + k.FnIndex + 1, ex.Reply.begin() + k.FnIndex + 1 + (kSegment - unused));
  // While more segments follow, Next repeats the index just read rather than the one after it; -1
  // means the end.
  ch.Next = (code & 0x0F) ? -1 : index;
  return ch;
}

}  // namespace serialx::handler
