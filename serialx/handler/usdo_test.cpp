// Universal object access on CAN FD: every request and reply form as bytes,
// through the adapter over a driver that replays scripted reply frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "serialx/handler/adapter.h"
#include "serialx/handler/usdo.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using driver::Duration;
using serialx::testing::Hex;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

constexpr int kClient = 1;
constexpr int kStation = 5;

// A CAN FD driver whose replies are a script; it records what was written.
class ScriptFd : public driver::FdDriverProto {
 public:
  // Replies are handed out in the order given, whatever was written, so a test must script them in
  // the order of the adapter's requests.
  explicit ScriptFd(std::vector<Bytes> replies = {}) : replies_(replies.begin(), replies.end()) {}
  void Add(Bytes reply) {
    std::lock_guard lk(mu_);
    replies_.push_back(std::move(reply));
  }
  std::vector<Bytes> Written() const {
    std::lock_guard lk(mu_);
    return written_;
  }
  utilx::Status Close() override { return utilx::Ok(); }
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 1000000; }
  driver::DriverRule GetRule() override { return {false, false}; }
  Duration PostFrameGap() override { return {}; }
  // An exhausted script answers with an error and not with empty bytes, so the adapter passes on
  // the receive error itself.
  utilx::Result<Bytes> Receive(int) override {
    std::lock_guard lk(mu_);
    if (replies_.empty()) return utilx::Fail(ErrNoAcknowledge);
    Bytes r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(Duration) override { return utilx::Ok(); }
  utilx::Result<int> Write(int, std::span<const uint8_t> frame) override {
    std::lock_guard lk(mu_);
    written_.emplace_back(frame.begin(), frame.end());
    return static_cast<int>(frame.size());
  }
  int GetClientID() override { return kClient; }
  utilx::Result<int> GetReallyNo(const utilx::Context&) override { return utilx::Fail(ErrNoAcknowledge); }
  bool IsFD() override { return true; }
  void PauseBusLoad() override {}
  void ResumeBusLoad() override {}
  utilx::Result<int> WriteRaw(uint32_t, uint32_t, std::span<const uint8_t> d) override {
    return static_cast<int>(d.size());
  }

 private:
  mutable std::mutex mu_;
  std::deque<Bytes> replies_;
  std::vector<Bytes> written_;
};

// Joins the frames with a bar, so one string comparison checks both the bytes and the number and
// order of the frames.
std::string hexOf(const std::vector<Bytes>& frames) {
  std::string s;
  for (const auto& f : frames) s += (s.empty() ? "" : "|") + HexText(f);
  return s;
}

// The write header is station, command, session id, subindex, index with its low byte first, type
// and length: 0x6040 goes out as 40 60, followed by type 06, length 02 and the two data bytes.
TEST(USDOCodec, Requests) {
  using namespace usdo;
  const Bytes two{0x34, 0x12};
  EXPECT_EQ(HexText(WriteRequest(5, 9, 0x6040, 0x00, 6, two)),
            "0501090040600602"
            "3412");
  EXPECT_EQ(HexText(ReadRequest(5, 0xFF, 0x2000, 0x03)), "0511ff030020");
  EXPECT_EQ(HexText(SegmentRequest(5, 0, 2)), "05130002");
  // Byte 3 is the item count. Each item then takes four bytes, a zero, the subindex and the index
  // low byte first, so 0x606402 becomes 00 02 64 60.
  EXPECT_EQ(HexText(BulkRequest(5, 7, {{0x604100, "Unsigned16"}, {0x606402, "Integer32"}})),
            "051907020000416000026460");
  // Four header bytes and 15 items of four bytes make 64, so a sixteenth item would not fit.
  std::vector<BulkReadItem> fifteen(15, {0x604100, "Unsigned16"});
  EXPECT_EQ(BulkRequest(5, 1, fifteen).size(), 64u) << "fifteen items fill one frame exactly";
}

// The session id is byte 2 and an abort code starts at byte 6, low byte first. It may be two bytes
// long, 11 00 giving 0x00000011, or four, 00 00 02 06 giving 0x06020000, and padding after it is
// ignored. An abort that ends before its code is a length error.
TEST(USDOCodec, WriteReplies) {
  struct Case {
    const char* reply;
    const char* want;  // "" for success
  };
  const Case cases[] = {
      {"01 21 05 00 00 00", ""},
      {"01 21 05 00 00 00 00 00", ""},
      {"01 21 05 00 00", "invalid data length"},
      {"02 21 05 00 00 00", "invalid id"},
      {"01 21 04 00 00 00", "USDO write: session ID mismatch, expected 5, got 4"},
      {"01 7F 05 00 00 00", "invalid data length"},
      {"01 7F 05 00 00 00 11 00", "0x00000011"},
      {"01 7F 05 00 00 00 00 00 02 06", "0x06020000"},
      {"01 7F 05 00 00 00 00 00 02 06 00 00", "0x06020000"},
      {"01 31 05 00 00 00", "invalid function code"},
  };
  for (const auto& c : cases) {
    utilx::Error e = usdo::CheckWriteReply(Hex(c.reply), kClient, 5);
    EXPECT_EQ(e.Text(), c.want) << c.reply;
  }
}

// Byte 6 is the type. In an expedited reply byte 7 counts the data bytes that follow, so 02 34 12
// yields two bytes even with padding behind them, while a count of 03 over two bytes is refused.
// In a segmented reply the total sits in bytes 8 to 11, low byte first: 82 00 00 00 is 130.
TEST(USDOCodec, ReadReplies) {
  struct Case {
    const char* reply;
    const char* want;  // error text, "exp:<type>:<hex>" or "seg:<type>:<total>"
  };
  const Case cases[] = {
      {"01 31 05 00 00 00 06 02 34 12", "exp:6:3412"},
      {"01 31 05 00 00 00 06 02 34 12 00 00", "exp:6:3412"},  // padded to twelve
      {"01 31 05 00 00 00 06 03 34 12", "invalid data length"},
      {"01 31 05 00 00 00 06", "invalid data length"},
      {"01 32 05 00 00 00 09 00 82 00 00 00", "seg:9:130"},
      {"01 32 05 00 00 00 09 00 82 00", "invalid data length"},
      {"01 31 05 00 00", "invalid data length"},
      {"03 31 05 00 00 00 06 00", "invalid id"},
      {"01 31 06 00 00 00 06 00", "USDO read: session ID mismatch, expected 5, got 6"},
      {"01 7F 06 00 00 00 12 00", "0x00000012"},  // an abort's session id is not examined
      {"01 33 05 00 00 00 06 00", "USDO read: unexpected SCS function code 0x33"},
  };
  for (const auto& c : cases) {
    // The reply holds exactly one of the three alternatives, so just one of the tests below sets
    // the text.
    auto r = usdo::CheckReadReply(Hex(c.reply), kClient, 5);
    std::string got;
    if (auto* e = std::get_if<utilx::Error>(&r)) got = e->Text();
    if (auto* x = std::get_if<usdo::Expedited>(&r)) got = "exp:" + std::to_string(x->type) + ":" + HexText(x->data);
    if (auto* s = std::get_if<usdo::Segmented>(&r))
      got = "seg:" + std::to_string(s->type) + ":" + std::to_string(s->total);
    EXPECT_EQ(got, c.want) << c.reply;
  }
}

// Builds a full segment: four header bytes with the counter in byte 3, then 60 bytes of fill.
Bytes segmentReply(uint8_t counter, uint8_t fill) {
  Bytes b{kClient, usdo::kSegmentData, 0, counter};
  b.resize(64, fill);
  return b;
}
// Byte 3 holds the payload length m here, not a counter. The fill stops at 60 bytes, so m = 61
// claims more than the frame can carry, and the final resize either pads with zeros or cuts: a
// length of 9 leaves m = 6 with only five payload bytes.
Bytes lastReply(uint8_t m, size_t frameLen, uint8_t fill = 0xAB) {
  Bytes b{kClient, usdo::kSegmentLast, 0, m};
  b.resize(4 + std::min<size_t>(m, 60), fill);
  b.resize(frameLen, 0);
  return b;
}

Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// A middle segment must fill its 64-byte frame, so one cut to 48 is refused. The last one states
// its own length, from 1 to 60, and only that many bytes are kept: six payload bytes in a
// twelve-byte frame come back as six.
TEST(USDOCodec, SegmentReplies) {
  struct Case {
    Bytes reply;
    uint8_t counter;
    std::string want;  // error text or "<n> bytes, last" / "<n> bytes"
  };
  const Case cases[] = {
      {segmentReply(3, 0x11), 3, "60 bytes"},
      {segmentReply(0, 0x11), 1, "USDO segmented read: counter mismatch, expected 1, got 0"},
      {cut(segmentReply(3, 0), 48), 3, "invalid data length"},
      // The driver hands over the padded frame: ten bytes arrive as twelve.
      {lastReply(6, 12), 0, "6 bytes, last"},
      {lastReply(6, 10), 0, "6 bytes, last"},
      {lastReply(6, 9), 0, "invalid data length"},
      {lastReply(60, 64), 0, "60 bytes, last"},
      {lastReply(0, 8), 0, "USDO segmented read: invalid last segment length 0"},
      {lastReply(61, 64), 0, "USDO segmented read: invalid last segment length 61"},
      {Hex("01 33 00"), 0, "invalid data length"},
      {Hex("02 33 00 00"), 0, "invalid id"},
      {Hex("01 7F 00 00 00 00"), 0, "invalid data length"},
      {Hex("01 7F 00 00 00 00 21"), 0, "0x00000021"},
      {Hex("01 35 00 00"), 0, "USDO segmented read: unexpected SSCS function code 0x35"},
  };
  for (const auto& c : cases) {
    auto r = usdo::CheckSegmentReply(c.reply, kClient, c.counter);
    std::string got = r ? std::to_string(r->data.size()) + " bytes" + (r->last ? ", last" : "") : r.error().Text();
    EXPECT_EQ(got, c.want) << HexText(c.reply);
  }
}

// Byte 3 must equal four times the item count, 0C for three items, and each item owns one
// four-byte slot decoded by its own type: 37 06 is 1591 as Unsigned16, and 81 is -127 as Integer8.
// A slot starting FE FE FE carries an error code in its last byte and fails that item alone. A
// type that is no integer also fails only its own slot, and the next item still reads 16.
TEST(USDOCodec, BulkReplies) {
  const std::vector<BulkReadItem> three{{0x604100, "Unsigned16"}, {0x606400, "Integer32"}, {0x606000, "Integer8"}};
  struct Case {
    const char* reply;
    std::vector<BulkReadItem> items;
    std::string want;  // results as "value/error;..." or the whole reply's error
  };
  const Case cases[] = {
      {"01 39 05 0C 37 06 00 00 FE FF FF FF 81 00 00 00", three, "1591/;-2/;-127/"},
      {"01 39 05 0C 37 06 00 00 FE FE FE 12 FF 00 00 00", three, "1591/;0/0x00000012;-1/"},
      {"01 39 05 08 37 06 00 00 FE FE FE 12", three, "USDO bulk read: unexpected OBBYTE 8, expected 12"},
      {"01 39 05 0C 37 06 00 00 FE FE FE 12", three, "invalid data length"},
      {"01 39 04 0C", three, "USDO bulk read: session ID mismatch, expected 5, got 4"},
      {"01 31 05 0C", three, "invalid function code"},
      {"01 7F 05 00 00 00 08 00", three, "0x00000008"},
      {"01 7F 05 00 00 00", three, "invalid data length"},
      {"02 39 05 0C", three, "invalid id"},
      {"01 39 05", three, "invalid data length"},
      {"01 39 05 08 41 42 43 44 10 00 00 00",
       {{0x100800, "Visible String"}, {0x604100, "Unsigned32"}},
       "0/invalid data type;16/"},
      {"01 39 05 08 FF FF 00 00 FF FF FF FF",
       {{0x604100, "Unsigned16"}, {0x604100, "Unsigned32"}},
       "65535/;4294967295/"},
  };
  for (const auto& c : cases) {
    auto r = usdo::CheckBulkReply(Hex(c.reply), kClient, 5, c.items);
    std::string got;
    if (!r) {
      got = r.error().Text();
    } else {
      // Stops the test when the sizes differ, since the loop below indexes both vectors by the
      // same position.
      ASSERT_EQ(r->size(), c.items.size());
      for (size_t i = 0; i < r->size(); ++i) {
        EXPECT_EQ((*r)[i].Address, c.items[i].Address);
        got += (i ? ";" : "") + std::to_string((*r)[i].Value) + "/" + (*r)[i].Error.Text();
      }
    }
    EXPECT_EQ(got, c.want) << c.reply;
  }
}

// Both the byte count and the asked type decide the value. Data longer than the type is cut to its
// low bytes, so FE 01 as Integer8 is -2. Shorter data is not sign-extended, so FF as Integer16 is
// 255 and FE FF as Integer32 is 65534. Three bytes are refused.
TEST(USDOCodec, IntegerReadDecoding) {
  struct Case {
    const char* type;
    const char* data;
    std::string want;
  };
  const Case cases[] = {
      {"Integer8", "FF", "-1"},
      {"Unsigned8", "FF", "255"},
      {"Integer16", "FF", "255"},
      {"Integer16", "FE FF", "-2"},
      {"Integer8", "FE 01", "-2"},
      {"Unsigned16", "FE FF", "65534"},
      {"Integer32", "FE FF", "65534"},
      {"Integer32", "FE FF FF FF", "-2"},
      {"Integer16", "FE FF 00 00", "-2"},
      {"Integer8", "80 00 00 00", "-128"},
      {"Unsigned32", "FE FF FF FF", "4294967294"},
      {"Unsigned32", "01 02 03", "invalid data length"},
  };
  for (const auto& c : cases) {
    auto r = usdo::DecodeRead(c.type, Hex(c.data));
    EXPECT_EQ(r ? std::to_string(*r) : r.error().Text(), c.want) << c.type << " " << c.data;
  }
}

// The driver is declared before the adapter because members are initialised in declaration order
// and the adapter is built from it. Tests keep using drv to add replies and to read what was sent.
struct Rig {
  std::shared_ptr<ScriptFd> drv = std::make_shared<ScriptFd>();
  Adapter a{drv};
  utilx::Context ctx;
};

// A new adapter numbers its requests from 1, so the scripted replies carry 01, 02 and 03 in byte
// 2; changing the number of earlier requests would break the later replies.
TEST(USDOAdapter, IntegerWriteAndReadFrames) {
  Rig r;
  r.drv->Add(Hex("01 21 01 00 00 00"));
  r.drv->Add(Hex("01 31 02 00 00 00 03 02 FE FF"));
  r.drv->Add(Hex("01 21 03 00 00 00"));
  EXPECT_THAT(r.a.WInt(r.ctx, kStation, "Integer16", 0x607A00, -2), HasValue(-2));
  EXPECT_THAT(r.a.RInt(r.ctx, kStation, "Integer16", 0x607A00), HasValue(-2));
  EXPECT_THAT(r.a.WInt(r.ctx, kStation, "Unsigned32", 0x60FF01, 0x12345678), HasValue(0x12345678));
  EXPECT_EQ(hexOf(r.drv->Written()), "050101007a600302feff|051102007a60|05010301ff60070478563412");
  // The unsupported type is refused before an exchange starts, which the unchanged count of three
  // written frames shows.
  EXPECT_THAT(r.a.WInt(r.ctx, kStation, "Float", 0x607A00, 1), IsErr(ErrInvalidDataType));
  EXPECT_EQ(r.drv->Written().size(), 3u);
}

// The announced 130 bytes arrive as 60, 60 and 10, with different letters to show that the order
// is kept. The opening request uses session id 1 and the segment requests 2, 3 and 4 beside
// counters 0, 1 and 2. The segment replies keep 0 in byte 2 and still pass, since the counter is
// what is compared.
TEST(USDOAdapter, SegmentedReadCollectsEverySegment) {
  Rig r;
  r.drv->Add(Hex("01 32 01 00 00 00 09 00 82 00 00 00"));  // 130 bytes
  r.drv->Add(segmentReply(0, 'a'));
  r.drv->Add(segmentReply(1, 'b'));
  r.drv->Add(lastReply(10, 16, 'c'));
  auto got = r.a.RBTxt(r.ctx, kStation, 0x100800);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(std::string(got->begin(), got->end()), std::string(60, 'a') + std::string(60, 'b') + std::string(10, 'c'));
  EXPECT_EQ(hexOf(r.drv->Written()), "051101000810|05130200|05130301|05130402");

  // A total of 0 asks for no segment.
  r.drv->Add(Hex("01 32 05 00 00 00 09 00 00 00 00 00"));
  // Only the opening request is sent, which brings the written frames from four to five and the
  // session id to 5.
  EXPECT_THAT(r.a.GetChunkSize(r.ctx, kStation, 0x100800), HasValue(0u));
  EXPECT_EQ(r.drv->Written().size(), 5u);

  // A second segment that repeats counter 0.
  r.drv->Add(Hex("01 32 06 00 00 00 09 00 82 00 00 00"));
  r.drv->Add(segmentReply(0, 'a'));
  r.drv->Add(segmentReply(0, 'a'));
  // The second segment was expected to carry counter 1, so the whole read fails and the 60 bytes
  // already collected are not returned.
  EXPECT_THAT(r.a.RTxt(r.ctx, kStation, 0x100800), ErrText("USDO segmented read: counter mismatch, expected 1, got 0"));
}

// The limit is 56 data bytes beside the 8 of the header, exactly 64. At 57 the call must fail
// without touching the driver.
TEST(USDOAdapter, WriteLongerThanAFrameIsRefusedBeforeSending) {
  Rig r;
  r.drv->Add(Hex("01 21 01 00 00 00"));
  EXPECT_THAT(r.a.WTxt(r.ctx, kStation, 0x100800, std::string(56, 'x')), IsOk());
  EXPECT_EQ(r.drv->Written().at(0).size(), 64u);
  EXPECT_THAT(r.a.WTxt(r.ctx, kStation, 0x100800, std::string(57, 'x')), IsErr(ErrInvalidDataLength));
  EXPECT_EQ(r.drv->Written().size(), 1u) << "nothing sent for the long write";
}

// Neither an empty list nor one of sixteen items reaches the driver; the first gives no results,
// the second gives sixteen with the same error.
TEST(USDOAdapter, BulkReadLimitsAndFailures) {
  Rig r;
  EXPECT_TRUE(r.a.RInts(r.ctx, kStation, {}).empty());
  std::vector<BulkReadItem> sixteen(16, {0x604100, "Unsigned16"});
  auto many = r.a.RInts(r.ctx, kStation, sixteen);
  ASSERT_EQ(many.size(), 16u);
  for (const auto& m : many) EXPECT_EQ(m.Error, ErrTooManyItems);
  EXPECT_TRUE(r.drv->Written().empty());

  // A failed exchange fails every item with that one error.
  const std::vector<BulkReadItem> two{{0x604100, "Unsigned16"}, {0x606400, "Integer32"}};
  // No reply is scripted, so the receive fails and that error must appear in both results, with
  // each address kept.
  auto lost = r.a.RInts(r.ctx, kStation, two);
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].Error, ErrNoAcknowledge);
  EXPECT_EQ(lost[1].Error, ErrNoAcknowledge);
  EXPECT_EQ(lost[1].Address, 0x606400u);
}

// Each scripted reply repeats the expected id, so a wrong step in the sequence would already fail
// at that write. Request 256 has to carry 256 & 0xFF = 0, and positions 254 and 255 in the record
// are the requests on both sides of the wrap.
TEST(USDOAdapter, SessionIdWrapsAfter255) {
  Rig r;
  for (int i = 1; i <= 256; ++i) {
    r.drv->Add(Bytes{kClient, usdo::kWriteOk, static_cast<uint8_t>(i & 0xFF), 0, 0, 0});
    ASSERT_THAT(r.a.WInt(r.ctx, kStation, "Unsigned8", 0x606000, 1), IsOk()) << i;
  }
  auto w = r.drv->Written();
  EXPECT_EQ(w[254][2], 255);
  EXPECT_EQ(w[255][2], 0) << "the 256th request";
}

// The script has no steps, so a write or receive on this driver would itself be reported as a test
// failure; the three queries have to be answered without any.
TEST(USDOAdapter, OtherDriversAnswerNoFDQueries) {
  auto classic = std::make_shared<serialx::testing::ScriptedDriver>(std::vector<serialx::testing::Step>{});
  Adapter a(classic);
  EXPECT_FALSE(a.IsFD());
  EXPECT_EQ(a.GetClientID(), 0);
  EXPECT_THAT(a.RegisterBusLoadListener(std::chrono::seconds(1), nullptr), IsErr(ErrNotSupported));
}

}  // namespace
}  // namespace serialx::handler
