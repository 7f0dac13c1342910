/*
 * Checks the simulated drive from outside: requests go in as serial bytes or CAN frames, and the
 * answers, the stored values and the write log are compared with expected ones. Small helpers
 * build the frames, and the fixtures feed them to a drive at station 1 that GoogleTest makes
 * afresh for each test. The time is an argument of the feed calls, so pauses, delays and boot
 * times are tested without sleeping. Transfers under way, injected faults and the log live in the
 * drive, so the order of exchanges within a test matters.
 */
#include "tools/drivesim/drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/drivesim/commands.h"

namespace drivesim {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// An arbitrary fixed start; tests write later moments as offsets from it, such as kT0 + 200ms.
const Time kT0 = Time(std::chrono::seconds(1000));

// A serial frame from its first nine bytes (the checksum appended).
Bytes Ser(Bytes nine) {
  // The sum must cover exactly the nine bytes before it, so it is computed before anything else is
  // appended.
  nine.push_back(Checksum(nine));
  return nine;
}

// A request body: function code, index, subindex, 32-bit data.
Bytes Body(uint8_t code, uint32_t key, uint32_t data = 0) {
  // A key holds the index above the subindex, and the index goes out low byte first: 0x604100
  // becomes 41 60 00. The data is low byte first too, so 300 (0x012C) becomes 2C 01 00 00.
  return {code,          uint8_t(key >> 8),  uint8_t(key >> 16),  uint8_t(key),
          uint8_t(data), uint8_t(data >> 8), uint8_t(data >> 16), uint8_t(data >> 24)};
}

// Answers have the same layout as requests, so the tests also build expected answers with this.
Bytes SerReq(uint8_t station, uint8_t code, uint32_t key, uint32_t data = 0) {
  Bytes b{station};
  Bytes body = Body(code, key, data);
  b.insert(b.end(), body.begin(), body.end());
  return Ser(b);
}

// All output bytes of one feed, joined.
Bytes Joined(const std::vector<Output>& outs) {
  // Joining drops the due times and the cuts between outputs; a test that cares about those must
  // look at the outputs themselves.
  Bytes all;
  for (const auto& o : outs) all.insert(all.end(), o.bytes.begin(), o.bytes.end());
  return all;
}

class DriveTest : public ::testing::Test {
 protected:
  Drive drive{DefaultDictionary(), 1};

  // Unless a test passes a time, it stands still at kT0, so successive exchanges have no pause
  // between them.
  Bytes Exchange(const Bytes& req, Time now = kT0) { return Joined(drive.FeedSerial(req, now)); }
  Bytes Exchange(uint8_t code, uint32_t key, uint32_t data = 0, Time now = kT0) {
    return Exchange(SerReq(1, code, key, data), now);
  }
};

TEST(Checksum, MakesTheFrameSumZero) {
  // The nine bytes add up to 0xF9, and 0x07 brings the sum to 0x100, whose low byte is zero.
  EXPECT_EQ(Checksum(Bytes{0x01, 0x2B, 0x40, 0x60, 0x00, 0x2C, 0x01, 0x00, 0x00}), 0x07);
  EXPECT_EQ(Checksum(Bytes{0x01, 0x60, 0x40, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00}), 0xFF);
}

TEST_F(DriveTest, KnownWriteVectorOnSerialLine) {
  EXPECT_THAT(Exchange(Bytes{0x01, 0x2B, 0x40, 0x60, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x07}),
              ElementsAre(0x01, 0x60, 0x40, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF));
  // The data bytes 2C 01 are 0x012C, which is 300.
  EXPECT_EQ(drive.GetInt(0x604000), 300);
}

TEST_F(DriveTest, ReadsAnswerWithTheCodeOfTheObjectWidth) {
  struct Case {
    uint32_t key;
    Bytes reply;  // function code and four data bytes
  };
  // The code tells the width: 0x4F for one byte, 0x4B for two, 0x43 for four. Bytes beyond the
  // width are zero even for negative values, so -5 in one byte is FB 00 00 00 and not FB FF FF FF.
  const Case cases[] = {
      {0x200101, {0x4F, 0xFB, 0x00, 0x00, 0x00}},  // Integer8 -5
      {0x200102, {0x4B, 0xD4, 0xFE, 0x00, 0x00}},  // Integer16 -300
      {0x200103, {0x43, 0x90, 0xEE, 0xFE, 0xFF}},  // Integer32 -70000
      {0x200104, {0x4F, 0xC8, 0x00, 0x00, 0x00}},  // Unsigned8 200
      {0x200105, {0x4B, 0x60, 0xEA, 0x00, 0x00}},  // Unsigned16 60000
      {0x200106, {0x43, 0xF0, 0xFF, 0xFF, 0xFF}},  // Unsigned32 0xFFFFFFF0
      {0x604100, {0x4B, 0x37, 0x02, 0x00, 0x00}},  // status word 0x0237
      {0x100B00, {0x4F, 0x01, 0x00, 0x00, 0x00}},  // station number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.key);
    // The answer repeats the index and subindex of the request, which is how a client can tell
    // what it belongs to.
    Bytes want{0x01, c.reply[0], uint8_t(c.key >> 8), uint8_t(c.key >> 16), uint8_t(c.key)};
    want.insert(want.end(), c.reply.begin() + 1, c.reply.end());
    EXPECT_THAT(Exchange(fn::kRead, c.key), ElementsAreArray(Ser(want)));
  }
}

TEST_F(DriveTest, WritesDecodeByFunctionCodeAndCheckTheObject) {
  struct Case {
    const char* what;
    uint8_t code;
    uint32_t key;
    uint32_t data;
    uint32_t abort;  // 0: accepted
    int64_t stored;  // value afterwards (rows run in order on one drive)
  };
  // Later rows rely on earlier ones: the two refused width mismatches at the end expect the -1 and
  // 65534 that the Integer32 and Unsigned16 rows stored. Moving or removing a row can change what
  // others must expect.
  const Case cases[] = {
      {"Integer8 -1 from FF FF FF FF", 0x2F, 0x200101, 0xFFFFFFFF, 0, -1},
      {"Unsigned8 only its byte counts", 0x2F, 0x200104, 0xFFFFFF85, 0, 133},
      {"Integer16 -2", 0x2B, 0x200102, 0xFFFFFFFE, 0, -2},
      {"Unsigned16 65534", 0x2B, 0x200105, 0x0000FFFE, 0, 65534},
      {"Integer32 -1", 0x23, 0x200103, 0xFFFFFFFF, 0, -1},
      {"Unsigned32 max", 0x23, 0x200106, 0xFFFFFFFF, 0, 0xFFFFFFFF},
      {"Integer8 at its limit", 0x2F, 0x200201, 100, 0, 100},
      {"Integer8 above its limit", 0x2F, 0x200201, 101, 0x06090030, 100},
      {"Integer16 below its limit", 0x2B, 0x200202, uint32_t(-1001), 0x06090030, 0},
      {"Unsigned8 below its minimum", 0x2F, 0x200204, 9, 0x06090030, 10},
      {"Unsigned32 above its limit", 0x23, 0x200206, 1000001, 0x06090030, 0},
      {"read-only object", 0x2B, 0x604100, 1, 0x06010002, 0x0237},
      {"two bytes to a four-byte object", 0x2B, 0x200103, 1, 0x06070010, -1},
      {"four bytes to a two-byte object", 0x23, 0x200105, 1, 0x06070010, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes got = Exchange(c.code, c.key, c.data);
    // An accepted write is answered with 0x60 and zero data. A refused one gets 0x80 with the
    // abort code in the data bytes, so 0x06090030 arrives as 30 00 09 06.
    if (c.abort == 0) EXPECT_THAT(got, ElementsAreArray(SerReq(1, 0x60, c.key)));
    else EXPECT_THAT(got, ElementsAreArray(SerReq(1, 0x80, c.key, c.abort)));
    // Checked for refused rows as well, to show that a refusal leaves the old value in place.
    EXPECT_EQ(drive.GetInt(c.key), c.stored);
  }
}

TEST_F(DriveTest, AbortsForMissingObjectsAndBadRequests) {
  struct Case {
    const char* what;
    uint8_t code;
    uint32_t key;
    uint32_t abort;
  };
  // The digit separator in the keys splits index from subindex: 0x2001'09 is subindex 9 of object
  // 0x2001. An unknown index and an unknown subindex of a known index have different abort codes.
  const Case cases[] = {
      {"unknown object", 0x40, 0x5555'00, 0x06020000},
      {"unknown subindex of a known object", 0x40, 0x2001'09, 0x06090011},
      {"write to an unknown object", 0x2B, 0x5555'00, 0x06020000},
      {"read of a write-only object", 0x40, 0x2003'01, 0x06010001},
      {"size read of a write-only text", 0x40, 0x2F00'06, 0x06010001},
      {"integer write to a text", 0x2B, 0x1008'00, 0x06070010},
      {"text write to an integer", 0x21, 0x6040'00, 0x06070010},
      {"text write to a read-only text", 0x21, 0x100A'00, 0x06010002},
      {"unknown function code", 0x99, 0x6041'00, 0x05040001},
      {"segment read without a transfer", 0x60, 0x1008'00, 0x05040001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The data value 3 goes along with reads too, where it must not matter; for the text writes it
    // is the announced length. The key is echoed even when the function code is unknown.
    EXPECT_THAT(Exchange(c.code, c.key, 3), ElementsAreArray(SerReq(1, 0x80, c.key, c.abort)));
  }
}

TEST_F(DriveTest, SerialInputInAnyChunkingAndNoiseBetweenFrames) {
  const Bytes req = SerReq(1, 0x40, 0x604100);
  const Bytes want = SerReq(1, 0x4B, 0x604100, 0x0237);
  // Byte by byte: the reply comes with the tenth byte.
  for (size_t i = 0; i + 1 < req.size(); ++i) EXPECT_THAT(Exchange(Bytes{req[i]}), IsEmpty());
  // The drive has to keep the first nine bytes between feed calls for this single byte to complete
  // the frame.
  EXPECT_THAT(Exchange(Bytes{req.back()}), ElementsAreArray(want));

  // A stray byte before a frame, and two frames in one chunk.
  Bytes noisy{0x55};
  noisy.insert(noisy.end(), req.begin(), req.end());
  noisy.insert(noisy.end(), req.begin(), req.end());
  Bytes two = want;
  two.insert(two.end(), want.begin(), want.end());
  // All 21 bytes go in with one call, so the drive must get past the 0x55, find both frames and
  // return both answers from that call.
  EXPECT_THAT(Exchange(noisy), ElementsAreArray(two));
}

TEST_F(DriveTest, FramesItCannotTakeGetNoAnswer) {
  Bytes badSum = SerReq(1, 0x40, 0x604100);
  // Changing one bit of the checksum is enough to make the frame's sum differ from zero.
  badSum.back() ^= 0x01;
  EXPECT_THAT(Exchange(badSum), IsEmpty());
  EXPECT_THAT(Exchange(SerReq(2, 0x2B, 0x604000, 7)), IsEmpty()) << "frame for station 2";
  // The frame for station 2 carried the value 7; a zero here shows that it was not applied either.
  EXPECT_EQ(drive.GetInt(0x604000), 0);

  // Half a frame, then a pause: the half is dropped, the next frame counts.
  const Bytes req = SerReq(1, 0x40, 0x604100);
  EXPECT_THAT(Exchange(Bytes(req.begin(), req.begin() + 4), kT0), IsEmpty());
  // Without dropping the four old bytes, the new frame would be read from the wrong offset. The
  // 200 ms gap is what separates the two.
  EXPECT_THAT(Exchange(req, kT0 + 200ms), ElementsAreArray(SerReq(1, 0x4B, 0x604100, 0x0237)));
  EXPECT_TRUE(drive.WriteLog().size() == 1u) << "only the whole frame for station 1 is taken";
}

TEST_F(DriveTest, AnswersTheWildcardStationUnderThatStation) {
  // Station 127 is answered by a drive that is station 1: the answer's first byte stays 127, while
  // the data holds the drive's own number, 1.
  EXPECT_THAT(Exchange(SerReq(127, 0x40, 0x100B00)), ElementsAreArray(SerReq(127, 0x4F, 0x100B00, 1)));
  auto out = drive.FeedCan(0x67F, Body(0x40, 0x100B00), kT0);
  ASSERT_EQ(out.size(), 1u);
  // Requests use 0x600 plus the station and answers 0x580 plus the station, so 0x67F is answered
  // on 0x5FF.
  EXPECT_EQ(out[0].canId, 0x5FFu);
}

TEST(DriveCan, EightByteFramesOnTheStationIdentifiers) {
  Drive drive(DefaultDictionary(), 5);
  // A CAN frame carries neither station byte nor checksum: the station is in the identifier, here
  // 0x600 + 5, leaving the eight body bytes.
  auto out = drive.FeedCan(0x605, Bytes{0x2B, 0x40, 0x60, 0x00, 0x2C, 0x01, 0x00, 0x00}, kT0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].canId, 0x585u);
  EXPECT_THAT(out[0].bytes, ElementsAre(0x60, 0x40, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00));
  EXPECT_EQ(drive.GetInt(0x604000), 300);

  EXPECT_THAT(drive.FeedCan(0x601, Body(0x40, 0x604100), kT0), IsEmpty()) << "another station";
  EXPECT_THAT(drive.FeedCan(0x605, Bytes{0x40, 0x41, 0x60, 0x00}, kT0), IsEmpty()) << "short frame";
  out = drive.FeedCan(0x605, Body(0x40, 0x604100), kT0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_THAT(out[0].bytes, ElementsAreArray(Body(0x4B, 0x604100, 0x0237)));
}

// ---- text writes ----

// The segments a client sends for a text, as the protocol cuts them.
std::vector<Bytes> TextSegments(std::string_view text) {
  std::vector<Bytes> segs;
  // The first byte holds the segment number in its high four bits and the flags in its low four.
  // Bit 0 marks the closing segment and the three bits above it count the unused bytes.
  auto seg = [&](unsigned n, uint8_t flags, std::string_view part) {
    // The number wraps at 16, so segment 17 is sent as 0x10 plus its flags. The flags are at most
    // 0x0F, so they cannot spill into the number.
    Bytes s{uint8_t((n * 16) % 256 + flags)};
    s.insert(s.end(), part.begin(), part.end());
    // A short or empty part is filled with zeros, since a segment has eight bytes whatever it
    // carries.
    s.resize(8, 0);
    segs.push_back(s);
  };
  for (unsigned n = 0;; ++n) {
    // The offset cannot pass the end of the text, which would make substr throw: another round is
    // made only when more than seven bytes were left.
    std::string_view left = text.substr(n * 7);
    if (left.size() > 7) {
      seg(n, 0, left.substr(0, 7));
    } else if (left.size() == 7) {  // a full segment, then an empty closing one
      seg(n, 0, left);
      // Seven unused bytes and the closing bit give 7 * 2 + 1 = 0x0F. After the single full
      // segment of a seven-byte text this is sent as 0x1F.
      seg(n + 1, 0x0F, {});
      return segs;
    } else {
      // For "ABCDEFGH" one byte is left for segment 1: six unused bytes give 6 * 2 + 1 = 0x0D, and
      // with the number the byte is 0x1D.
      seg(n, uint8_t((7 - left.size()) * 2 + 1), left);
      return segs;
    }
  }
}

class TextWriteTest : public DriveTest {
 protected:
  // Sends a whole text write; returns the function codes of the answers.
  std::vector<uint8_t> WriteText(uint32_t key, std::string_view text) {
    std::vector<uint8_t> codes;
    // The length is announced modulo 256, so a text of 300 bytes announces 44 and must still be
    // stored whole.
    Bytes r = Exchange(0x21, key, uint32_t(text.size() % 256));
    // at() throws on an empty answer, so a missing reply fails the test instead of reading past
    // the end.
    codes.push_back(r.at(1));
    // An empty text is complete with the start request, and no segment may follow it.
    if (text.empty()) return codes;
    for (const Bytes& s : TextSegments(text)) {
      Bytes f{1};
      f.insert(f.end(), s.begin(), s.end());
      r = Exchange(Ser(f));
      codes.push_back(r.at(1));
    }
    return codes;
  }
  std::string Text(uint32_t key) {
    auto b = drive.GetBytes(key);
    // The marker keeps an object that cannot be read apart from one that holds an empty text.
    return b ? std::string(b->begin(), b->end()) : "<abort>";
  }
};

TEST_F(TextWriteTest, KnownVector) {
  EXPECT_THAT(Exchange(Bytes{0x01, 0x21, 0x08, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0xC3}),
              ElementsAreArray(SerReq(1, 0x60, 0x100800)));
  // Three of seven bytes are used, so the byte is 4 * 2 + 1 = 0x09. The acknowledgement is the
  // segment number plus 2 in the high four bits, and it carries no index.
  EXPECT_THAT(Exchange(Bytes{0x01, 0x09, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0xD0}),
              ElementsAreArray(Ser({0x01, 0x20, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(Text(0x100800), "abc");
  const auto log = drive.WriteLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].kind, RequestKind::TextWriteSegment);
  // The segment frame does not name an object, so the drive has to take this key from the start
  // request.
  EXPECT_EQ(log[1].od, 0x100800u);
  EXPECT_EQ(log[1].writtenBytes, Bytes({'a', 'b', 'c'}));
}

TEST_F(TextWriteTest, SegmentEdgesAndAcknowledgementCodes) {
  struct Case {
    std::string text;
    std::vector<uint8_t> codes;  // start answer, then one per segment
  };
  // An empty list of codes skips that comparison and leaves the check of the stored text. The
  // 300-byte row fills 42 segments and puts six bytes in the 43rd, so the numbers pass 15 twice.
  const Case cases[] = {
      {"", {0x60}},
      {"ABCDEFG", {0x60, 0x20, 0x30}},               // segments 0x00 and 0x1F
      {"ABCDEFGH", {0x60, 0x20, 0x30}},              // 0x00 and 0x1D
      {"ABCDEFGHIJKLMN", {0x60, 0x20, 0x30, 0x40}},  // 0x00, 0x10, 0x2F
      {std::string(40, 'x'), {0x60, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}},
      {std::string(300, 'y'), {}},  // 43 segments: the numbers wrap around 16
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto codes = WriteText(0x2F0001, c.text);
    if (!c.codes.empty()) {
      EXPECT_THAT(codes, ElementsAreArray(c.codes));
    }
    EXPECT_EQ(Text(0x2F0001), c.text);
  }
  EXPECT_THAT(TextSegments("ABCDEFGH").back(), ElementsAre(0x1D, 'H', 0, 0, 0, 0, 0, 0));
}

// A client that missed a segment's answer sends the segment again: it is
// answered again and the text is kept as it was sent, once.
TEST_F(TextWriteTest, ASegmentSentAgainIsAnsweredAgainAndAppliedOnce) {
  const std::string text = "ABCDEFGHIJKLMN";  // segments 0x00, 0x10, 0x2F
  const auto segs = TextSegments(text);
  // Each segment takes its turn as the one sent twice, each time in a new write. The last one
  // matters most: its repeat arrives when the text is already complete.
  for (size_t repeated = 0; repeated < segs.size(); ++repeated) {
    SCOPED_TRACE(repeated);
    ASSERT_EQ(Exchange(0x21, 0x2F0001, uint32_t(text.size())).at(1), 0x60);
    for (size_t i = 0; i < segs.size(); ++i) {
      Bytes f{1};
      f.insert(f.end(), segs[i].begin(), segs[i].end());
      // Dropping the flags leaves the segment number, and 0x20 is added to it: 0x2F gives 0x20 and
      // then 0x40.
      const uint8_t want = uint8_t((segs[i][0] & 0xF0) + 0x20);
      EXPECT_EQ(Exchange(Ser(f)).at(1), want) << i;
      if (i == repeated) EXPECT_EQ(Exchange(Ser(f)).at(1), want) << i << " again";
    }
    // A repeat taken as new data would leave a text longer than 14 bytes or break off the write.
    EXPECT_EQ(Text(0x2F0001), text);
  }
  // Not right after its answer, the same frame is no repeat.
  Exchange(0x21, 0x2F0001, 3);
  const Bytes last = Ser({0x01, 0x09, 'a', 'b', 'c', 0, 0, 0, 0});
  EXPECT_EQ(Exchange(last).at(1), 0x20);
  // This read comes between the segment and its copy, so the copy now counts as a segment without
  // a transfer and is refused.
  Exchange(0x40, 0x604100);
  EXPECT_EQ(Exchange(last).at(1), 0x80);
  EXPECT_EQ(Text(0x2F0001), "abc");
}

TEST_F(TextWriteTest, TextWithoutItsAnnouncedLengthIsNotKept) {
  Exchange(0x21, 0x100800, 5);  // announces 5, sends 3
  const Bytes r = Exchange(Ser({0x01, 0x09, 'a', 'b', 'c', 0, 0, 0, 0}));
  EXPECT_EQ(r.at(1), 0x80);
  // This is the text the object holds in the default dictionary, so the failed write has changed
  // nothing.
  EXPECT_EQ(Text(0x100800), "TD3-2R8");
}

TEST_F(TextWriteTest, AnotherRequestReplacesAHalfFinishedWrite) {
  Exchange(0x21, 0x100800, 10);
  Exchange(Ser({0x01, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
  // The client gave up; its next request is a read, not segment 1.
  EXPECT_THAT(Exchange(0x40, 0x604100), ElementsAreArray(SerReq(1, 0x4B, 0x604100, 0x0237)));
  // A late closing segment no longer belongs to a transfer.
  EXPECT_EQ(Exchange(Ser({0x01, 0x17, 'h', 'i', 'j', 0, 0, 0, 0})).at(1), 0x80);
  EXPECT_EQ(Text(0x100800), "TD3-2R8");

  // Segment 4 of a long text has the byte 0x40, a read's code.
  Exchange(0x21, 0x100800, 40);
  // Four full segments bring the write to the point where the next command byte would be 0x40, the
  // same as a read's code.
  for (uint8_t seg : {0x00, 0x10, 0x20, 0x30})
    EXPECT_EQ(Exchange(Ser({0x01, seg, 'x', 'x', 'x', 'x', 'x', 'x', 'x'})).at(1), seg + 0x20);
  // The frame could be taken for segment 4 by its code alone; it has to be answered as a read, and
  // the write is given up.
  EXPECT_THAT(Exchange(0x40, 0x604100), ElementsAreArray(SerReq(1, 0x4B, 0x604100, 0x0237)));
  EXPECT_EQ(Text(0x100800), "TD3-2R8");

  // A transfer left idle too long is dropped as well.
  Exchange(0x21, 0x100800, 3, kT0);
  // The segment itself is correct; it is refused because five seconds have passed since the start
  // request.
  EXPECT_EQ(Exchange(Ser({0x01, 0x09, 'x', 'y', 'z', 0, 0, 0, 0}), kT0 + 5s).at(1), 0x80);
  EXPECT_EQ(Text(0x100800), "TD3-2R8");
}

// ---- segmented reads ----

class BlockReadTest : public DriveTest {
 protected:
  // Reads a whole object as a client does; returns the bytes, or nullopt on
  // an unexpected answer.
  std::optional<Bytes> ReadAll(uint32_t key) {
    // The first read yields the size with code 0x41 instead of data. Objects that answer with
    // their value at once are not handled here.
    Bytes r = Exchange(0x40, key);
    if (r.at(1) != 0x41) return std::nullopt;
    // The top byte is widened before the shift, because shifting it as an int could run into the
    // sign bit.
    const uint32_t size = r[5] | (r[6] << 8) | (r[7] << 16) | (uint32_t(r[8]) << 24);
    Bytes out;
    // Rounds up to whole segments: 10 bytes take (10 + 6) / 7 = 2 rounds and an empty object takes
    // none. The bound also ends the loop if no closing segment comes.
    for (uint32_t i = 0; i < (size + 6) / 7; ++i) {
      // The client alternates 0x60 and 0x70, starting with 0x60, and the answer must show the same
      // toggle as 0 or 1 in its high four bits.
      r = Exchange(i % 2 ? 0x70 : 0x60, key);
      if ((r.at(1) >> 4) != i % 2) return std::nullopt;
      const int n = (r[1] >> 1) & 7;
      // Data starts after the station and command bytes. For a command byte of 0x19 four bytes are
      // unused, so three are kept.
      out.insert(out.end(), r.begin() + 2, r.begin() + 2 + (7 - n));
      if (r[1] & 0x0F) break;
    }
    return out;
  }
};

TEST_F(BlockReadTest, TenByteTextComesInSegments0x00And0x19) {
  ASSERT_TRUE(drive.SetBytes(0x100A00, Bytes{'V', '1', '.', '2', '.', '3', '4', '5', '6', '7'}));
  EXPECT_THAT(Exchange(0x40, 0x100A00), ElementsAreArray(SerReq(1, 0x41, 0x100A00, 10)));
  EXPECT_THAT(Exchange(0x60, 0x100A00), ElementsAreArray(Ser({0x01, 0x00, 'V', '1', '.', '2', '.', '3', '4'})));
  // The toggle gives 0x10, four unused bytes give 4 * 2 and the closing bit 1, together 0x19.
  EXPECT_THAT(Exchange(0x70, 0x100A00), ElementsAreArray(Ser({0x01, 0x19, '5', '6', '7', 0, 0, 0, 0})));
}

TEST_F(BlockReadTest, WholeObjectsOfEveryLength) {
  for (uint32_t key :
       {0x100800u, 0x100A00u, 0x2FF800u, 0x2F0001u, 0x2F0002u, 0x2F0003u, 0x2F0004u, 0x2FE000u, 0x2FE001u, 0x2FE002u}) {
    SCOPED_TRACE(::testing::Message() << std::hex << key);
    // The bytes taken directly from the drive are the reference for what the segmented read puts
    // together.
    auto want = drive.GetBytes(key);
    ASSERT_TRUE(want);
    EXPECT_EQ(ReadAll(key), *want);
  }
}

TEST_F(BlockReadTest, ARepeatedToggleGetsTheSameSegmentAgain) {
  Exchange(0x40, 0x2FE000);
  const Bytes first = Exchange(0x60, 0x2FE000);
  EXPECT_EQ(Exchange(0x60, 0x2FE000), first) << "the answer was lost; the client asks again";
  // The first data byte shows which segment came, as the expected values 0, 7 and 14 follow the
  // offsets in the object.
  EXPECT_EQ(Exchange(0x70, 0x2FE000).at(2), 7) << "then the next segment";
  // An integer read in between leaves the transfer alone.
  Exchange(0x40, 0x604100);
  // The same code as for the first segment now brings the third, because the toggle is judged
  // against the last one served.
  EXPECT_EQ(Exchange(0x60, 0x2FE000).at(2), 14);
  // A new size read starts over.
  Exchange(0x40, 0x2FE000);
  EXPECT_EQ(Exchange(0x60, 0x2FE000).at(2), 0);
  // Segments of another object than the one under way are refused.
  EXPECT_THAT(Exchange(0x70, 0x100800), ElementsAreArray(SerReq(1, 0x80, 0x100800, 0x05040001)));
}

// ---- faults ----

TEST_F(DriveTest, FaultsShapeTheReply) {
  const Bytes good = SerReq(1, 0x4B, 0x604100, 0x0237);
  // Makes the checksum right again after a change, so that the altered field is the one thing a
  // client can object to.
  auto withSum = [](Bytes b) {
    b.back() = Checksum(std::span<const uint8_t>(b).first(9));
    return b;
  };
  // Without a given value the station, index, subindex or checksum is expected to be one higher
  // than in the good answer.
  Bytes otherStation = good, otherIndex = good, otherSub = good, badSum = good;
  otherStation[0] = 2;
  otherIndex[2] = 0x42;
  otherSub[4] = 0x01;
  badSum[9] = uint8_t(badSum[9] + 1);
  struct Case {
    const char* what;
    Fault fault;
    Bytes want;
  };
  const Case cases[] = {
      {"no reply", {.kind = FaultKind::NoReply}, {}},
      {"wrong length short", {.kind = FaultKind::WrongLength, .lengthDelta = -1}, Bytes(good.begin(), good.end() - 1)},
      {"bad checksum", {.kind = FaultKind::BadChecksum}, badSum},
      {"other station", {.kind = FaultKind::OtherStation}, withSum(otherStation)},
      {"other index", {.kind = FaultKind::OtherIndex}, withSum(otherIndex)},
      {"other subindex", {.kind = FaultKind::OtherSubIndex}, withSum(otherSub)},
      {"abort", {.kind = FaultKind::Abort, .abortCode = 0x08000020}, SerReq(1, 0x80, 0x604100, 0x08000020)},
      {"given checksum",
       {.kind = FaultKind::BadChecksum, .value = 0x12},
       [&] {
         Bytes b = good;
         // The given checksum goes in as it is and must not be corrected, hence no withSum here.
         b[9] = 0x12;
         return b;
       }()},
      {"given station",
       {.kind = FaultKind::OtherStation, .value = 5},
       [&] {
         Bytes b = good;
         b[0] = 5;
         return withSum(b);
       }()},
      {"given index and subindex",
       {.kind = FaultKind::OtherIndex, .value = 0x1234},
       [&] {
         Bytes b = good;
         // The value 0x1234 replaces the index low byte first, and the subindex byte stays as it
         // was.
         b[2] = 0x34;
         b[3] = 0x12;
         return withSum(b);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive.InjectFault(c.fault);
    EXPECT_THAT(Exchange(0x40, 0x604100), ElementsAreArray(c.want));
    EXPECT_THAT(Exchange(0x40, 0x604100), ElementsAreArray(good)) << "only the next request";
  }
}

TEST_F(DriveTest, DelayedAndSplitRepliesCarryDueTimes) {
  drive.InjectFault({.kind = FaultKind::Delay, .delay = 40ms});
  // Both faults act on the same answer and their times add up: three bytes are due after 40 ms and
  // the other seven 5 ms later.
  drive.InjectFault({.kind = FaultKind::Split, .delay = 5ms, .splitAt = 3});
  auto out = drive.FeedSerial(SerReq(1, 0x40, 0x604100), kT0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].due, kT0 + 40ms);
  EXPECT_EQ(out[1].due, kT0 + 45ms);
  EXPECT_EQ(out[0].bytes.size(), 3u);
  EXPECT_EQ(Joined(out), SerReq(1, 0x4B, 0x604100, 0x0237));
}

TEST_F(DriveTest, FaultCountsAndObjectFilters) {
  drive.InjectFault({.kind = FaultKind::NoReply, .count = 2, .od = 0x604100u});
  // A request for another object must not use up the count of two either, as the following
  // exchanges show.
  EXPECT_THAT(Exchange(0x40, 0x603F00), Not(IsEmpty())) << "another object is answered";
  EXPECT_THAT(Exchange(0x40, 0x604100), IsEmpty());
  EXPECT_THAT(Exchange(0x40, 0x604100), IsEmpty());
  EXPECT_THAT(Exchange(0x40, 0x604100), Not(IsEmpty())) << "two requests only";

  // With kAlways the fault does not run out; it lasts until ClearFaults.
  drive.InjectFault({.kind = FaultKind::Abort, .count = Fault::kAlways, .abortCode = 0x06060000});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(0x2B, 0x604000, 9).at(1), 0x80);
  EXPECT_EQ(drive.GetInt(0x604000), 0) << "an aborted write is not applied";
  drive.ClearFaults();
  EXPECT_EQ(Exchange(0x2B, 0x604000, 9).at(1), 0x60);

  // A write whose answer is lost has still landed.
  drive.InjectFault({.kind = FaultKind::NoReply});
  // Unlike the abort above, a lost answer does not undo the write, so a client that gets no reply
  // cannot conclude that nothing happened.
  EXPECT_THAT(Exchange(0x2B, 0x604000, 11), IsEmpty());
  EXPECT_EQ(drive.GetInt(0x604000), 11);
}

TEST_F(DriveTest, WriteLogRecordsRequestsAndWhatTheyDid) {
  Exchange(0x2B, 0x604000, 6);
  Exchange(0x40, 0x604100);
  Exchange(0x2B, 0x604100, 1);
  drive.SetSilent(true);
  Exchange(0x2B, 0x604000, 7);
  drive.SetSilent(false);
  const auto log = drive.WriteLog();
  // The request sent while the drive was silent is logged too, though it was neither answered nor
  // applied.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, RequestKind::Write);
  EXPECT_EQ(log[0].od, 0x604000u);
  EXPECT_EQ(log[0].written, 6);
  EXPECT_EQ(log[0].request, SerReq(1, 0x2B, 0x604000, 6));
  EXPECT_EQ(log[1].kind, RequestKind::Read);
  EXPECT_EQ(log[1].written, std::nullopt);
  EXPECT_EQ(log[2].abortCode, 0x06010002u);
  EXPECT_FALSE(log[3].replied);
  EXPECT_EQ(log[3].written, std::nullopt) << "a silent drive hears nothing";
  EXPECT_EQ(drive.GetInt(0x604000), 6);
  drive.ClearWriteLog();
  EXPECT_THAT(drive.WriteLog(), IsEmpty());
}

// ---- restart and boot loader ----

TEST_F(DriveTest, RestartAcknowledgesThenIsSilentForTheBootTime) {
  drive.SetBootTime(500ms);
  drive.SetStationAfterRestart(9);
  // The acknowledgement still comes from station 1; the new number takes effect with the restart.
  EXPECT_THAT(Exchange(0x2B, kCommandObject, kRestartValue, kT0), ElementsAreArray(SerReq(1, 0x60, kCommandObject)));
  EXPECT_TRUE(drive.Silent(kT0 + 499ms));
  EXPECT_THAT(Exchange(0x40, 0x100B00, 0, kT0 + 100ms), IsEmpty());
  EXPECT_THAT(Exchange(SerReq(1, 0x40, 0x100B00), kT0 + 600ms), IsEmpty()) << "back as station 9";
  EXPECT_THAT(Exchange(SerReq(9, 0x40, 0x100B00), kT0 + 600ms), ElementsAreArray(SerReq(9, 0x4F, 0x100B00, 9)));
  // Another value written to the command object is just stored.
  EXPECT_EQ(Exchange(SerReq(9, 0x2B, kCommandObject, 1), kT0 + 700ms).at(1), 0x60);
  EXPECT_FALSE(drive.Silent(kT0 + 700ms));
}

TEST(DriveCan, RestartAnnouncesTheDriveWhenItHasStarted) {
  Drive drive(DefaultDictionary(), DriveOptions{.station = 3, .bootTime = 2s, .stationAfterRestart = 9});
  // One call returns both frames: the acknowledgement, due at once, and the start message, due
  // after the boot time on 0x700 plus the new station.
  auto out = drive.FeedCan(0x603, Body(0x2B, kCommandObject, kRestartValue), kT0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].canId, 0x583u);
  EXPECT_EQ(out[0].due, kT0);
  EXPECT_THAT(out[0].bytes, ElementsAreArray(Body(0x60, kCommandObject)));
  EXPECT_EQ(out[1].canId, 0x709u);
  EXPECT_EQ(out[1].due, kT0 + 2s);
  EXPECT_THAT(out[1].bytes, ElementsAre(0x00));
  EXPECT_THAT(drive.FeedCan(0x603, Body(0x40, 0x100B00), kT0 + 1s), IsEmpty());
  // The end of the boot time is inclusive: at exactly two seconds the drive answers, now on the
  // identifiers of station 9.
  EXPECT_EQ(drive.FeedCan(0x609, Body(0x40, 0x100B00), kT0 + 2s).at(0).canId, 0x589u);
}

TEST_F(DriveTest, BootLoaderAnswersTheTextProbeAndReadsZeroIdentification) {
  // The probe is plain text of four bytes, not a ten-byte frame with a checksum.
  const Bytes hi{0x0D, 'h', 'i', 0x0D};
  EXPECT_THAT(Exchange(hi), IsEmpty()) << "the application does not answer the probe";
  EXPECT_EQ(Exchange(0x40, 0x1F5601), SerReq(1, 0x43, 0x1F5601, 0x010C0002));
  drive.SetBootLoader(true);
  const Bytes greeting = Exchange(hi, kT0 + 1s);
  EXPECT_EQ(std::string(greeting.begin(), greeting.end()), "Bootloader V1.0\r\n");
  // The same object gave 0x010C0002 while the application was running.
  EXPECT_EQ(Exchange(0x40, 0x1F5601, 0, kT0 + 1s), SerReq(1, 0x43, 0x1F5601, 0));
}

}  // namespace
}  // namespace drivesim
