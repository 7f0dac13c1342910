// The stream decoder of a streaming drive's serial input: 136-byte wave
// frames with the object replies between them.
//
// Input: header, station, flags (bit 0 station byte, bit 1 checksum, bit 2
// mend the frames' CRCs so that the fuzzer reaches what follows a good
// frame), the sequence to acknowledge, a seed for the chunk sizes, then the
// line's bytes.

#include <algorithm>

#include "fuzz/common.h"
#include "serialx/handler/stream_parser.h"

namespace {

using serialx::handler::kStreamFrameLen;
using serialx::handler::kStreamFrameTag;
using serialx::handler::StreamCRC32;
using serialx::handler::StreamParser;
using serialx::handler::StreamParseResult;

struct Seen {
  std::vector<serialx::handler::StreamFrame> frames;
  std::vector<std::vector<uint8_t>> replies;
  std::vector<uint8_t> acks;
  int crcFailures = 0, sequenceGaps = 0;
  void Add(StreamParseResult r) {
    for (auto& f : r.frames) frames.push_back(std::move(f));
    for (auto& b : r.replies) replies.push_back(std::move(b));
    acks.insert(acks.end(), r.acks.begin(), r.acks.end());
    crcFailures += r.crcFailures;
    sequenceGaps += r.sequenceGaps;
  }
};

bool sameFrames(const Seen& a, const Seen& b) {
  if (a.frames.size() != b.frames.size()) return false;
  for (size_t i = 0; i < a.frames.size(); ++i)
    if (a.frames[i].Type != b.frames[i].Type || a.frames[i].Seq != b.frames[i].Seq ||
        a.frames[i].Payload != b.frames[i].Payload)
      return false;
  return true;
}

void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t header = in.Byte();
  const int station = in.Byte() % 128;
  const uint8_t flags = in.Byte();
  const uint8_t ackSeq = in.Byte();
  uint32_t seed = in.U32();
  std::vector<uint8_t> line = in.Rest();
  const bool withNO = flags & 1, withCHK = flags & 2;
  const int odLen = 8 + withNO + withCHK;
  const uint8_t hd = header == 0 ? serialx::handler::kStreamDefaultHeader : header;
  if (flags & 4) {
    for (size_t i = 0; i + kStreamFrameLen <= line.size(); ++i) {
      if (line[i] != hd || line[i + 1] != kStreamFrameTag) continue;
      putLE32(&line[i + kStreamFrameLen - 4], StreamCRC32(std::span(&line[i], size_t(kStreamFrameLen - 4))));
      i += kStreamFrameLen - 1;
    }
  }
  auto test = serialx::handler::StreamReplyTest(station, odLen, withNO, withCHK);

  // All at once.
  Seen whole;
  StreamParser one(header, odLen, ackSeq, test);
  whole.Add(one.Push(line));

  // In pieces as a serial driver hands them over: the same frames and
  // replies, whatever the cuts.
  Seen cut;
  StreamParser pieces(header, odLen, ackSeq, test);
  for (size_t pos = 0; pos < line.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(line.size() - pos, 1 + (seed >> 16) % 200);
    cut.Add(pieces.Push(std::span(line).subspan(pos, n)));
    pos += n;
  }
  FUZZ_CHECK(sameFrames(whole, cut));
  FUZZ_CHECK(whole.replies == cut.replies);
  FUZZ_CHECK(whole.acks == cut.acks);
  FUZZ_CHECK(whole.crcFailures == cut.crcFailures && whole.sequenceGaps == cut.sequenceGaps);

  // Each frame re-encodes to 136 bytes with a good CRC that stand in the
  // input as they are; each reply passes the reply test.
  for (const auto& f : whole.frames) {
    FUZZ_CHECK(f.Payload.size() == static_cast<size_t>(serialx::handler::kStreamPayloadLen));
    std::vector<uint8_t> enc = {hd, kStreamFrameTag, f.Type, f.Seq};
    enc.insert(enc.end(), f.Payload.begin(), f.Payload.end());
    enc.resize(kStreamFrameLen);
    putLE32(&enc[kStreamFrameLen - 4], StreamCRC32(std::span(enc).first(kStreamFrameLen - 4)));
    FUZZ_CHECK(std::search(line.begin(), line.end(), enc.begin(), enc.end()) != line.end());
  }
  for (const auto& r : whole.replies) FUZZ_CHECK(test(r));

  // With early acknowledgements asked between the pieces, as the pump
  // asks them: whatever the frames turn out to be, a result, never a fault.
  StreamParser early(header, odLen, ackSeq, test);
  for (size_t pos = 0; pos < line.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(line.size() - pos, 1 + (seed >> 16) % 200);
    (void)early.PendingFrameMissing();
    (void)early.PendingEarlyAckSeq();
    (void)early.Push(std::span(line).subspan(pos, n));
    pos += n;
  }
  return 0;
}
