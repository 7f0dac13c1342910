/*
 * Splits one byte stream, cut anywhere by the serial line, into long stream frames and short
 * object replies. Push appends the new bytes, parses from head_ while whole items are there, and
 * leaves an incomplete one for the next call. Between pushes, PendingEarlyAckSeq may claim the
 * acknowledgement of a frame still arriving; the flags it sets tell the next Push not to
 * acknowledge that frame again and to invalidate the result if it proves corrupt. After a bad CRC,
 * resync searches the failed frame's own bytes for the next start.
 */
#include "serialx/handler/stream_parser.h"

#include "serialx/handler/cmd.h"

#include <algorithm>
#include <array>

namespace serialx::handler {

namespace {
constexpr std::array<uint32_t, 256> makeCRCTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Reflected form: the low bit leaves first, so the value shifts right and takes in the
    // polynomial when that bit was 1.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCRCTable = makeCRCTable();

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

uint32_t StreamCRC32(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = kCRCTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

StreamParser::StreamParser(uint8_t header, int odLength, uint8_t ackSeq, ReplyTest validReply)
    : header_(header == 0 ? kStreamDefaultHeader : header),
      odLength_(odLength),
      ackSeq_(ackSeq),
      validReply_(std::move(validReply)) {}

void StreamParser::resync() {
  // The corrupt frame may hide the start of what follows it: the next frame,
  // or an object reply that it ran into when it lost bytes or when its
  // header was a stray byte. Skipping straight to the next header byte would
  // drop such a reply with the frame.
  const size_t odLen = static_cast<size_t>(std::max(odLength_, 1));
  // Starting one past head_ guarantees progress: the same corrupt frame is not parsed twice.
  for (size_t i = head_ + 1; i < buf_.size(); ++i) {
    if (buf_[i] == header_) {
      head_ = i;
      return;
    }
    if (!validReply_) continue;
    // Too few bytes to tell yet: the parse goes on from here, byte by byte.
    if (buf_.size() - i < odLen || validReply_(std::span<const uint8_t>(buf_.data() + i, odLen))) {
      head_ = i;
      return;
    }
  }
  head_ = buf_.size();
}

StreamParseResult StreamParser::Push(std::span<const uint8_t> bytes) {
  StreamParseResult out;
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  // At least 1: with a length of 0 an accepted candidate would not advance head_, and the loop
  // would never end.
  const size_t odLen = static_cast<size_t>(std::max(odLength_, 1));
  while (head_ < buf_.size()) {
    const uint8_t* p = buf_.data() + head_;
    const size_t avail = buf_.size() - head_;
    if (p[0] == header_) {
      if (avail < 2) break;
      if (p[1] != kStreamFrameTag) {
        // Only this byte is dropped, since the next may be the real header: in FE FE 81 the frame
        // starts at the second FE.
        ++head_;
        continue;
      }
      if (avail < static_cast<size_t>(kStreamFrameLen)) break;
      const uint32_t want = le32(p + kStreamFrameLen - 4);
      const uint32_t got = StreamCRC32(std::span(p, static_cast<size_t>(kStreamFrameLen - 4)));
      const bool earlyAcked = earlyAckedPending_ || earlyAckedAhead_;
      if (want != got) {
        ++out.crcFailures;
        if (earlyAcked) {
          ++out.earlyAckCRCFailures;
          out.invalidated = true;
        }
        out.notes.push_back({StreamParseNote::CRCMismatch, want, got});
        // Cleared so that later frames in this push do not count as acknowledged early.
        earlyAckedPending_ = earlyAckedAhead_ = false;
        resync();
        continue;
      }
      const uint8_t seq = p[3];
      // The cast wraps the count, so 0 after 255 is no gap.
      if (hasLastSeq_ && seq != static_cast<uint8_t>(lastSeq_ + 1)) {
        ++out.sequenceGaps;
        if (earlyAcked) {
          ++out.earlyAckSequenceGaps;
          out.invalidated = true;
        }
        out.notes.push_back({StreamParseNote::SequenceGap, lastSeq_, seq});
      }
      out.frames.push_back(StreamFrame{p[2], seq, StreamBytes(p + 4, p + 4 + kStreamPayloadLen), {}});
      if (seq == ackSeq_) {
        if (earlyAckedAhead_) earlyAckedAhead_ = false;  // acknowledged while it was arriving
        else if (!earlyAckedPending_) out.acks.push_back(seq);
      }
      lastSeq_ = seq;
      hasLastSeq_ = true;
      if (earlyAckedPending_ && seq == earlyAckedSeq_) earlyAckedPending_ = false;
      head_ += kStreamFrameLen;
      continue;
    }
    if (avail < odLen) break;
    std::span<const uint8_t> cand(p, odLen);
    if (!validReply_ || validReply_(cand)) {
      out.replies.emplace_back(cand.begin(), cand.end());
      head_ += odLen;
    } else {
      ++head_;  // noise: look for a valid start one byte on
    }
  }
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ >= 1024) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return out;
}

int StreamParser::PendingFrameMissing() const {
  const size_t avail = buf_.size() - head_;
  if (avail < 2) return 0;
  const uint8_t* p = buf_.data() + head_;
  if (p[0] != header_) return 0;
  // The second byte plus 7 gives the whole length: the tag 0x81 is 129, so 136, and 9 buffered
  // bytes leave 127 missing.
  const size_t len = static_cast<size_t>(p[1]) + 7;
  return avail < len ? static_cast<int>(len - avail) : 0;
}

std::optional<uint8_t> StreamParser::PendingEarlyAckSeq() {
  if (earlyAckedPending_) return std::nullopt;
  const size_t avail = buf_.size() - head_;
  // Reading the sequence takes 4 bytes; a frame with all 136 is left to Push, which checks it
  // before acknowledging.
  if (avail < static_cast<size_t>(odLength_) || avail < 4 || avail >= static_cast<size_t>(kStreamFrameLen))
    return std::nullopt;
  const uint8_t* p = buf_.data() + head_;
  if (p[0] != header_ || p[1] != kStreamFrameTag || p[3] != ackSeq_) return std::nullopt;
  // The CRC has not arrived yet, so the sequence is believed only if it is the one due; before any
  // frame there is nothing to compare.
  if (hasLastSeq_ && p[3] != static_cast<uint8_t>(lastSeq_ + 1)) return std::nullopt;
  earlyAckedPending_ = true;
  earlyAckedSeq_ = p[3];
  earlyAckedAhead_ = true;
  return p[3];
}

StreamParser::ReplyTest StreamReplyTest(int station, int length, bool withNO, bool withCHK) {
  return [station, length, withNO, withCHK](std::span<const uint8_t> b) {
    // The length goes first, because the tests below read b[0] and b.back(), which an empty span
    // does not have.
    if (static_cast<int>(b.size()) != length || b.empty()) return false;
    if (withNO && b[0] != static_cast<uint8_t>(station)) return false;
    return !withCHK || Checksum(b.first(b.size() - 1)) == b.back();
  };
}

}  // namespace serialx::handler
