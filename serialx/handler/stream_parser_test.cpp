// The stream decoder over tables of byte streams, each fed whole, cut at
// every boundary and byte by byte.
#include "serialx/handler/stream_parser.h"

#include <string>

#include "serialx/handler/cmd.h"

#include <gtest/gtest.h>

#include "serialx/testing/scripted_driver.h"
#include "serialx/testing/stream_frames.h"

namespace serialx::handler {
namespace {

using namespace serialx::testing;

// Nine bytes and the checksum make up the 10 bytes that newParser's reply test demands, with
// station 1 in front.
const Bytes kReply = HexChk("01 4B 40 60 00 2A 00 00 00");

// Acknowledges 255 unless told otherwise, so streams without that sequence expect no
// acknowledgement at all.
StreamParser newParser(uint8_t header = 0, uint8_t ackSeq = 255) {
  return StreamParser(header, 10, ackSeq, StreamReplyTest(1, 10, true, true));
}

// Everything a run of pushes yielded.
struct Seen {
  std::vector<int> seqs;
  std::vector<Bytes> replies;
  std::vector<int> acks;  // normal and early, in order
  int crc = 0, gaps = 0, earlyCRC = 0;
  bool invalidated = false;
  std::vector<std::string> notes;
};

void add(Seen& s, StreamParseResult r) {
  for (auto& f : r.frames) s.seqs.push_back(f.Seq);
  for (auto& b : r.replies) s.replies.push_back(b);
  for (auto a : r.acks) s.acks.push_back(a);
  s.crc += r.crcFailures;
  s.gaps += r.sequenceGaps;
  s.earlyCRC += r.earlyAckCRCFailures;
  s.invalidated = s.invalidated || r.invalidated;
  // Turns each note into text such as "gap 11 13", previous sequence first, so that expectations
  // can be written as plain strings.
  for (auto& n : r.notes)
    s.notes.push_back((n.kind == StreamParseNote::SequenceGap ? "gap " : "crc ") + std::to_string(n.a) + " " +
                      std::to_string(n.b));
}

// Feeds the chunks as the pump does: after each push, an incomplete frame
// at the front may be acknowledged early.
Seen feed(const std::vector<Bytes>& chunks, uint8_t header = 0) {
  StreamParser p = newParser(header);
  Seen s;
  for (const auto& c : chunks) {
    add(s, p.Push(c));
    // Asked only after the push's own acknowledgements were added, which keeps s.acks in the order
    // the pump would write them.
    if (p.PendingFrameMissing() > 0)
      if (auto e = p.PendingEarlyAckSeq()) s.acks.push_back(*e);
  }
  return s;
}

// The whole stream, every split in two, and single bytes: n bytes give n + 1 cuttings, so two
// frames of 136 bytes give 1 + 271 + 1 = 273.
std::vector<std::vector<Bytes>> cuttings(const Bytes& all) {
  std::vector<std::vector<Bytes>> out{{all}};
  for (size_t k = 1; k < all.size(); ++k)
    out.push_back({Bytes(all.begin(), all.begin() + k), Bytes(all.begin() + k, all.end())});
  std::vector<Bytes> bytes;
  for (uint8_t b : all) bytes.push_back({b});
  out.push_back(bytes);
  return out;
}

TEST(StreamParserTest, CRCCheckValues) {
  const std::string digits = "123456789";
  // The published check value of this CRC for the nine ASCII digits; it pins the table, the
  // initial value and the final XOR together.
  EXPECT_EQ(StreamCRC32(std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size())), 0xCBF43926u);
  EXPECT_EQ(HexText(StreamAckFrame()), "fe038100000044721f8c");
}

// What one stream must yield however it is cut. The notes list gaps only; corrupt frames are
// counted in crc.
struct Case {
  const char* name;
  Bytes stream;
  std::vector<int> seqs;
  int replies = 0;
  std::vector<int> acks;
  int crc = 0;
  std::vector<std::string> notes;
};

// The decoder's result must not depend on where the input was cut, so each case has a single
// expectation for all its cuttings.
TEST(StreamParserTest, StreamsAtEveryCut) {
  // One flipped bit in the checksum makes the reply test refuse it, and the parser then steps
  // through it byte by byte to the next frame.
  Bytes wrongChk = kReply;
  wrongChk.back() ^= 1;
  Bytes otherStation = HexChk("02 4B 40 60 00 2A 00 00 00");
  // The good frame after it carries sequence 2 as well, and no gap is expected: a frame that fails
  // its CRC leaves lastSeq_ at 1.
  Bytes fullOfHeaders = BadCRCFrameBytes(2, 0x80);  // its payload holds 0xFE and 0x81
  // Cut to 130 bytes below, so the 136 bytes taken as a frame include the first 6 of the reply
  // behind it. The reply survives only because resync looks again inside the failed frame.
  Bytes shortFrame = StreamFrameBytes(2);
  const std::vector<Case> cases = {
      {"two frames", Cat({StreamFrameBytes(0), StreamFrameBytes(1)}), {0, 1}, 0, {}, 0, {}},
      {"254 and 255 acknowledge 255 once",
       Cat({StreamFrameBytes(254), StreamFrameBytes(255), StreamFrameBytes(0)}),
       {254, 255, 0},
       0,
       {255},
       0,
       {}},
      {"a gap is delivered and noted",
       Cat({StreamFrameBytes(10), StreamFrameBytes(11), StreamFrameBytes(13)}),
       {10, 11, 13},
       0,
       {},
       0,
       {"gap 11 13"}},
      {"bad CRC dropped, next frame found",
       Cat({StreamFrameBytes(1), BadCRCFrameBytes(2), StreamFrameBytes(3)}),
       {1, 3},
       0,
       {},
       1,
       {"gap 1 3"}},
      {"resync inside a corrupt frame",
       Cat({StreamFrameBytes(1), fullOfHeaders, StreamFrameBytes(2)}),
       {1, 2},
       0,
       {},
       1,
       {}},
      // What a corrupt frame swallowed is looked at again: a reply right
      // after it, or one whose start it took in because it lost bytes.
      {"reply after a corrupt frame",
       Cat({StreamFrameBytes(1), BadCRCFrameBytes(2), kReply, StreamFrameBytes(3)}),
       {1, 3},
       1,
       {},
       1,
       {"gap 1 3"}},
      {"reply after a frame that lost bytes",
       Cat({StreamFrameBytes(1), Bytes(shortFrame.begin(), shortFrame.begin() + 130), kReply, StreamFrameBytes(3)}),
       {1, 3},
       1,
       {},
       1,
       {"gap 1 3"}},
      {"reply between frames", Cat({StreamFrameBytes(1), kReply, StreamFrameBytes(2)}), {1, 2}, 1, {}, 0, {}},
      {"replies back to back", Cat({kReply, kReply, StreamFrameBytes(7)}), {7}, 2, {}, 0, {}},
      {"wrong checksum dropped byte by byte",
       Cat({StreamFrameBytes(1), wrongChk, StreamFrameBytes(2)}),
       {1, 2},
       0,
       {},
       0,
       {}},
      {"other station dropped",
       Cat({StreamFrameBytes(1), otherStation, StreamFrameBytes(2), kReply}),
       {1, 2},
       1,
       {},
       0,
       {}},
      {"stray bytes before a frame", Cat({Hex("00 13 FE 00 FE"), StreamFrameBytes(5), kReply}), {5}, 1, {}, 0, {}},
  };
  for (const auto& c : cases) {
    for (const auto& chunks : cuttings(c.stream)) {
      // The chunk count and the first chunk's size identify the cutting that failed.
      SCOPED_TRACE(std::string(c.name) + ", chunks " + std::to_string(chunks.size()) + " first " +
                   std::to_string(chunks[0].size()));
      Seen s = feed(chunks);
      EXPECT_EQ(s.seqs, c.seqs);
      EXPECT_EQ(static_cast<int>(s.replies.size()), c.replies);
      for (auto& r : s.replies) EXPECT_EQ(r, kReply);
      EXPECT_EQ(s.acks, c.acks);
      EXPECT_EQ(s.crc, c.crc);
      // The crc notes are left out because they hold raw CRC values; s.crc above has already
      // checked their number.
      std::vector<std::string> gapNotes;
      for (auto& n : s.notes)
        if (n.starts_with("gap")) gapNotes.push_back(n);
      EXPECT_EQ(gapNotes, c.notes);
      EXPECT_FALSE(s.invalidated);
      // Stops at the first bad cutting, as one fault would otherwise be reported for hundreds of
      // them.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(StreamParserTest, HeaderZeroMeansFE) {
  EXPECT_EQ(feed({StreamFrameBytes(3)}, 0).seqs, std::vector<int>{3});
  EXPECT_EQ(feed({StreamFrameBytes(3, 1, 0, 0xA5)}, 0xA5).seqs, std::vector<int>{3});
  // With 0 taken as 0xFE, a frame that starts with 0xA5 is no frame to this parser.
  EXPECT_TRUE(feed({StreamFrameBytes(3, 1, 0, 0xA5)}, 0).seqs.empty());
}

// The acknowledgement goes out as soon as the first 10 bytes of frame 255
// are in, and not again when the frame completes.
TEST(StreamParserTest, EarlyAckForTheFirstTenBytes) {
  StreamParser p = newParser();
  Bytes f255 = StreamFrameBytes(255);
  // A complete 254 makes 255 the sequence due, without which the early acknowledgement would not
  // be tied to any order.
  EXPECT_TRUE(p.Push(StreamFrameBytes(254)).acks.empty());
  EXPECT_TRUE(p.Push(std::span(f255).first(9)).frames.empty());
  // 136 - 9 = 127, worked out from the frame's second byte alone.
  EXPECT_EQ(p.PendingFrameMissing(), 127);
  EXPECT_EQ(p.PendingEarlyAckSeq(), std::nullopt);  // not 10 bytes yet
  (void)p.Push(std::span(f255).subspan(9, 1));
  EXPECT_EQ(p.PendingEarlyAckSeq(), std::optional<uint8_t>(255));
  EXPECT_EQ(p.PendingEarlyAckSeq(), std::nullopt);  // once
  // The frame completes with a good CRC and in order, so it is delivered, but its acknowledgement
  // was already claimed above.
  auto r = p.Push(std::span(f255).subspan(10));
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_TRUE(r.acks.empty());
  EXPECT_FALSE(r.invalidated);
  EXPECT_EQ(p.PendingFrameMissing(), 0);
}

TEST(StreamParserTest, EarlyAckOnlyForTheNextSequence) {
  StreamParser p = newParser();
  (void)p.Push(StreamFrameBytes(250));
  Bytes f255 = StreamFrameBytes(255);
  (void)p.Push(std::span(f255).first(10));
  EXPECT_EQ(p.PendingEarlyAckSeq(), std::nullopt);  // 251 was due
  // Nothing was claimed early, so the gap from 250 to 255 is only counted and the frame still
  // delivered and acknowledged.
  auto r = p.Push(std::span(f255).subspan(10));
  EXPECT_EQ(r.acks, std::vector<uint8_t>{255});  // acknowledged when complete
  EXPECT_EQ(r.sequenceGaps, 1);
}

// A frame acknowledged early that then fails its CRC invalidates the push.
TEST(StreamParserTest, EarlyAckedFrameWithBadCRC) {
  StreamParser p = newParser();
  (void)p.Push(StreamFrameBytes(254));
  // Only the CRC is wrong: its first 10 bytes look like the frame that is due, so the early
  // acknowledgement is granted.
  Bytes bad = BadCRCFrameBytes(255);
  (void)p.Push(std::span(bad).first(10));
  ASSERT_EQ(p.PendingEarlyAckSeq(), std::optional<uint8_t>(255));
  // Frame 0 comes in the same push to show that parsing goes on after the failure, while
  // invalidated covers the whole result.
  auto r = p.Push(Cat({Bytes(bad.begin() + 10, bad.end()), StreamFrameBytes(0)}));
  EXPECT_EQ(r.crcFailures, 1);
  EXPECT_EQ(r.earlyAckCRCFailures, 1);
  EXPECT_TRUE(r.invalidated);
  // The second note is the gap from 254 to 0, as the corrupt 255 never became the last sequence.
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0].kind, StreamParseNote::CRCMismatch);
}

// Every chunking of 254, 255, 0: one acknowledgement of 255, early or not.
TEST(StreamParserTest, OneAckAtEveryCut) {
  Bytes all = Cat({StreamFrameBytes(254), StreamFrameBytes(255), StreamFrameBytes(0), StreamFrameBytes(1)});
  // Frame 255 starts at byte 136, which the step of 3 from 1 does reach. There a middle chunk of
  // 10 bytes brings the early acknowledgement, and one of 136 bytes the normal one.
  for (size_t a = 1; a < all.size(); a += 3)
    for (size_t b : {a + 1, a + 10, a + 136}) {
      // Skipped because the third chunk would be empty or start past the end.
      if (b >= all.size()) continue;
      Seen s = feed({Bytes(all.begin(), all.begin() + a), Bytes(all.begin() + a, all.begin() + b),
                     Bytes(all.begin() + b, all.end())});
      ASSERT_EQ(s.acks, std::vector<int>{255}) << a << " " << b;
      ASSERT_EQ(s.seqs, (std::vector<int>{254, 255, 0, 1})) << a << " " << b;
    }
}

}  // namespace
}  // namespace serialx::handler
