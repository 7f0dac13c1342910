#pragma once
// The stream decoder: splits the serial input of a streaming drive into
// 136-byte stream frames and the 10-byte object replies that travel between
// them. Pure: no driver, clock, lock or log; the pump carries those.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "serialx/handler/stream.h"

namespace serialx::handler {

using StreamBytes = std::vector<uint8_t>;

// CRC-32 of IEEE 802.3 (reflected 0x04C11DB7, initial value and final XOR
// 0xFFFFFFFF).
uint32_t StreamCRC32(std::span<const uint8_t> bytes);

inline constexpr uint8_t kStreamDefaultHeader = 0xFE;
inline constexpr uint8_t kStreamFrameTag = 0x81;  // second byte of a stream frame
inline constexpr int kStreamFrameLen = 136;       // the tag's value + 7
inline constexpr int kStreamPayloadLen = 128;

// What the pump logs about one push, in the order it happened.
struct StreamParseNote {
  enum Kind { CRCMismatch, SequenceGap } kind;
  uint32_t a = 0;  // CRCMismatch: the received CRC; SequenceGap: the previous sequence
  uint32_t b = 0;  // CRCMismatch: the computed CRC; SequenceGap: the current one
};

struct StreamParseResult {
  std::vector<StreamFrame> frames;
  std::vector<StreamBytes> replies;
  std::vector<uint8_t> acks;  // sequences to acknowledge now
  int crcFailures = 0;
  int sequenceGaps = 0;
  int earlyAckCRCFailures = 0;
  int earlyAckSequenceGaps = 0;
  // A frame acknowledged early turned out corrupt or out of order: the
  // stream cannot go on, and nothing of this push may be delivered.
  bool invalidated = false;
  std::vector<StreamParseNote> notes;
};

class StreamParser {
 public:
  using ReplyTest = std::function<bool(std::span<const uint8_t>)>;
  // header 0 means 0xFE; odLength is the length of one object reply.
  StreamParser(uint8_t header, int odLength, uint8_t ackSeq, ReplyTest validReply = nullptr);

  StreamParseResult Push(std::span<const uint8_t> bytes);

  // Bytes still missing from the incomplete frame at the front of the
  // buffer; 0 when the buffer does not begin one.
  int PendingFrameMissing() const;

  // The sequence to acknowledge early, when the incomplete frame at the
  // front is the one to acknowledge and continues the sequence; marks the
  // acknowledgement as written, so the complete frame is not acknowledged
  // a second time.
  std::optional<uint8_t> PendingEarlyAckSeq();

  size_t Buffered() const { return buf_.size(); }

 private:
  void resync();

  const uint8_t header_;
  const int odLength_;
  const uint8_t ackSeq_;
  ReplyTest validReply_;
  bool hasLastSeq_ = false;
  uint8_t lastSeq_ = 0;
  StreamBytes buf_;
  size_t head_ = 0;  // parsed bytes at the front of buf_, dropped lazily
  bool earlyAckedPending_ = false;
  uint8_t earlyAckedSeq_ = 0;
  bool earlyAckedAhead_ = false;
};

// A reply of the right length from the station with a good checksum, as the
// framing rule asks.
StreamParser::ReplyTest StreamReplyTest(int station, int length, bool withNO, bool withCHK);

}  // namespace serialx::handler
