// Text and block transfer, replayed against scripted drivers.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/log_capture.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace serialx::testing;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

constexpr uint32_t kOD = 0x100800;  // 0x1008:00
// The drive's acceptance of a write start. HexChk adds the tenth byte, the checksum: here 0x87,
// which brings the sum of the frame to 0x100.
const Bytes kStartOK = HexChk("01 60 08 10 00 00 00 00 00");

// Carries the low byte of the length, so 300 characters are announced as 2C.
Bytes startFrame(size_t len) { return HexChk(fmt::format("01 21 08 10 00 {:02X} 00 00 00", len & 0xFF)); }
// The code is given by the test instead of being worked out from the text, so a wrong code from
// the adapter does not match the script. The checksum must be pushed last, as it covers the nine
// bytes before it.
Bytes segFrame(uint8_t code, std::string_view text) {
  Bytes b{1, code};
  for (size_t i = 0; i < 7; ++i) b.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  b.push_back(Checksum(b));
  return b;
}
// Follows the ack rule that WTxt expects, wrap included: code 0x60 gives 0x80 and 0xF0 gives 0x10.
// Another station number makes an ack that WTxt refuses.
Bytes segAck(uint8_t code, uint8_t station = 1) {
  return HexChk(fmt::format("{:02X} {:02X} 00 00 00 00 00 00 00", station, static_cast<uint8_t>((code & 0xF0) + 0x20)));
}

// The script of a text write whose segments carry these codes.
std::vector<Step> textScript(std::string_view text, const std::vector<uint8_t>& codes) {
  std::vector<Step> s{Tx{startFrame(text.size())}, Rx{kStartOK}};
  for (size_t i = 0; i < codes.size(); ++i) {
    // The number of codes sets the number of segments, not the text. For 14 characters and three
    // codes the third part is empty, and segFrame turns it into seven zero bytes.
    std::string_view part = i * 7 < text.size() ? text.substr(i * 7, 7) : std::string_view();
    s.push_back(Tx{segFrame(codes[i], part)});
    s.push_back(Rx{segAck(codes[i])});
  }
  return s;
}

// The sent frames are spelled out with their checksums, so this test holds the frame layout
// without relying on startFrame or segFrame. For the start frame the first nine bytes add up to
// 0x3D, and 0xC3 completes 0x100.
TEST(TextTest, WriteKnownFrames) {
  auto drv =
      std::make_shared<ScriptedDriver>(std::vector<Step>{Tx{Hex("01 21 08 10 00 03 00 00 00 C3")}, Rx{kStartOK},
                                                         Tx{Hex("01 09 61 62 63 00 00 00 00 D0")}, Rx{segAck(0x09)}});
  Adapter a(drv);
  LogCapture logs;
  EXPECT_THAT(a.WTxt(utilx::Context(), 1, kOD, "abc"), IsOk());
  EXPECT_TRUE(drv->Done()) << drv->Left();
  // Pins the whole log line. The object appears in decimal, 1050624 being 0x100800, and each
  // packet pairs the sent frame with its reply.
  EXPECT_THAT(logs.Packets(),
              ::testing::ElementsAre(
                  "level=INFO msg=\"W Txt \" err=<nil> no=1 od=1050624 data=abc packets=\"[{Send:012108100003000000c3 "
                  "Recv:01600810000000000087} {Send:010961626300000000d0 Recv:012000000000000000df}]\""));
}

// The lengths sit around the multiples of seven, where the closing empty segment appears: 6 ends
// in a short segment, 7 and 14 need the extra one, and 8 ends in a short one again. Length 0 sends
// the start frame alone.
TEST(TextTest, WriteSegmentCodesByLength) {
  struct Case {
    size_t len;
    std::vector<uint8_t> codes;
  };
  std::vector<uint8_t> codes300;
  // 300 characters are 42 full segments and six more bytes. The full ones run through the sixteen
  // numbers twice and on to 0x90.
  for (int i = 0; i < 42; ++i) codes300.push_back(static_cast<uint8_t>((i * 16) & 0xFF));
  codes300.push_back(0xA3);  // segment 42 with six bytes: (42*16)%256 + 1*2+1
  const std::vector<Case> cases = {
      {0, {}},         {1, {0x0D}}, {6, {0x03}}, {7, {0x00, 0x1F}}, {8, {0x00, 0x1D}}, {14, {0x00, 0x10, 0x2F}},
      {300, codes300},  // segment 6 is answered 0x80, which is its ack, not an abort
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    std::string text;
    // The alphabet repeats every 26 letters, not every seven, so neighbouring segments differ and
    // a segment sent twice or out of order would not match.
    for (size_t i = 0; i < c.len; ++i) text.push_back(static_cast<char>('A' + i % 26));
    auto drv = std::make_shared<ScriptedDriver>(textScript(text, c.codes));
    Adapter a(drv);
    EXPECT_THAT(a.WTxt(utilx::Context(), 1, kOD, text), IsOk());
    EXPECT_TRUE(drv->Done()) << drv->Left();
  }
}

// Each case writes the same eight letters and varies only the replies. Abort codes arrive low byte
// first, so 00 00 02 06 is reported as 0x06020000. In the last case the start reply from station 5
// passes because the check is skipped, but the segment ack from station 5 does not.
TEST(TextTest, WriteSegmentAnswers) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    ScriptedDriver::Options opts;
    bool skipStationCheck;
    const char* want;  // nullptr: accepted
    int errAckLines;
  };
  // Seven letters fill segment 0. The eighth leaves six bytes unused, so its code is 0x10 + 6 * 2
  // + 1 = 0x1D.
  const Bytes seg0 = segFrame(0x00, "ABCDEFG"), seg1 = segFrame(0x1D, "H");
  const std::vector<Case> cases = {
      {"unexpected code is logged and accepted",
       {Tx{startFrame(8)}, Rx{kStartOK}, Tx{seg0}, Rx{HexChk("01 30 00 00 00 00 00 00 00")}, Tx{seg1},
        Rx{segAck(0x1D)}},
       {},
       false,
       nullptr,
       1},
      {"abort ends the write",
       {Tx{startFrame(8)}, Rx{kStartOK}, Tx{seg0}, Rx{HexChk("01 80 08 10 00 00 00 02 06")}},
       {},
       false,
       "0x06020000",
       0},
      {"start refused", {Tx{startFrame(8)}, Rx{HexChk("01 80 08 10 00 10 00 07 06")}}, {}, false, "0x06070010", 0},
      {"segment from another station fails even with the RS485 check skipped",
       {Tx{startFrame(8)}, Rx{HexChk("05 60 08 10 00 00 00 00 00")}, Tx{seg0}, Rx{segAck(0x00, 5)}, Silent{}},
       {{true, true}, {}, true},
       true,
       "invalid id",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto drv = std::make_shared<ScriptedDriver>(c.script, c.opts);
    Adapter a(drv);
    if (c.skipStationCheck) {
      ASSERT_THAT(a.SkipRS485IDCheck(), IsOk());
    }
    auto got = a.WTxt(utilx::Context(), 1, kOD, "ABCDEFGH");
    if (c.want) EXPECT_THAT(got, ErrText(c.want));
    else EXPECT_THAT(got, IsOk());
    EXPECT_EQ(logs.Count("err ack bytes"), c.errAckLines);
    // A failed write leaves exactly one failure line and an accepted one none, even when an odd
    // ack was logged on the way.
    EXPECT_EQ(logs.Failures().size(), c.want ? 1u : 0u);
    EXPECT_TRUE(drv->Done()) << drv->Left();
  }
}

const Bytes kSizeReq = HexChk("01 40 08 10 00 00 00 00 00");
// The same bytes as kStartOK, but here as a request from the adapter: 0x60 asks for an even
// segment and 0x70 for an odd one.
const Bytes kSegEven = HexChk("01 60 08 10 00 00 00 00 00");
const Bytes kSegOdd = HexChk("01 70 08 10 00 00 00 00 00");

// Drives RTxt through the size request and the alternating segment requests. Reply code 0x19 means
// toggle 1, four bytes unused, last; in the mismatch case 0x09 has the same low nibble but toggle
// 0, so the odd request fails. The early end announces 14 bytes, yet 0x0B closes the read after
// two.
TEST(TextTest, BlockReads) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    // A bare literal selects the error alternative, so expected data must be wrapped in
    // std::string. Data with a zero byte also needs its length, or the string would stop at the
    // zero.
    std::variant<std::string, const char*> want;  // bytes as text, or an error text
  };
  const std::vector<Case> cases = {
      {"ten bytes in two segments",
       {Tx{kSizeReq}, Rx{HexChk("01 41 08 10 00 0A 00 00 00")}, Tx{kSegEven}, Rx{HexChk("01 00 41 42 43 44 45 46 47")},
        Tx{kSegOdd}, Rx{HexChk("01 19 48 49 4A 00 00 00 00")}},
       std::string("ABCDEFGHIJ")},
      {"zero bytes kept",
       {Tx{kSizeReq}, Rx{HexChk("01 41 08 10 00 03 00 00 00")}, Tx{kSegEven}, Rx{HexChk("01 09 41 00 42 00 00 00 00")}},
       std::string("A\0B", 3)},
      {"drive ends early",
       {Tx{kSizeReq}, Rx{HexChk("01 41 08 10 00 0E 00 00 00")}, Tx{kSegEven}, Rx{HexChk("01 0B 41 42 00 00 00 00 00")}},
       std::string("AB")},
      {"size 0", {Tx{kSizeReq}, Rx{HexChk("01 41 08 10 00 00 00 00 00")}}, std::string()},
      {"size answered as a read", {Tx{kSizeReq}, Rx{HexChk("01 43 08 10 00 0A 00 00 00")}}, "invalid function code"},
      {"size aborted", {Tx{kSizeReq}, Rx{HexChk("01 80 08 10 00 00 00 02 06")}}, "0x06020000"},
      {"toggle mismatch",
       {Tx{kSizeReq}, Rx{HexChk("01 41 08 10 00 0A 00 00 00")}, Tx{kSegEven}, Rx{HexChk("01 00 41 42 43 44 45 46 47")},
        Tx{kSegOdd}, Rx{HexChk("01 09 48 49 4A 00 00 00 00")}},
       "invalid function code\nfn 70 h-fn: 0"},
      {"segment unanswered",
       {Tx{kSizeReq}, Rx{HexChk("01 41 08 10 00 0A 00 00 00")}, Tx{kSegEven}, Silent{}},
       "no acknowledge from device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto drv = std::make_shared<ScriptedDriver>(c.script);
    Adapter a(drv);
    auto got = a.RTxt(utilx::Context(), 1, kOD);
    if (auto* s = std::get_if<std::string>(&c.want)) {
      EXPECT_THAT(got, HasValue(*s));
      EXPECT_TRUE(logs.Failures().empty());
    } else {
      EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
      // The failure is logged once, by RBTxt; RTxt only passes the error on.
      ASSERT_EQ(logs.Failures().size(), 1u);
      EXPECT_THAT(logs.Failures()[0], ::testing::StartsWith("level=ERROR msg=\"R Txt \""));
    }
    EXPECT_TRUE(drv->Done()) << drv->Left();
  }
}

// The chunk reads start at index 3 because the adapter keeps no position of its own: the index
// passed in alone decides between an odd and an even request.
TEST(TextTest, ChunkReadsAndSize) {
  auto drv = std::make_shared<ScriptedDriver>(
      std::vector<Step>{Tx{kSizeReq}, Rx{HexChk("01 41 08 10 00 10 27 00 00")},  // 10000 bytes
                        Tx{kSegOdd}, Rx{HexChk("01 10 01 02 03 04 05 06 07")},   // index 3, not last
                        Tx{kSegEven}, Rx{HexChk("01 0B 08 09 00 00 00 00 00")},  // index 4, last, five unused
                        Tx{kSegOdd}, Silent{}});
  Adapter a(drv);
  LogCapture logs;
  EXPECT_THAT(a.GetChunkSize(utilx::Context(), 1, kOD), HasValue(10000u));
  auto c3 = a.RBTxtInChunk(utilx::Context(), 1, kOD, 3);
  ASSERT_THAT(c3, IsOk());
  EXPECT_EQ(c3->Data, (Bytes{1, 2, 3, 4, 5, 6, 7}));
  // Next is the index just read, not 4, so the caller has to advance it.
  EXPECT_EQ(c3->Next, 3);
  auto c4 = a.RBTxtInChunk(utilx::Context(), 1, kOD, 4);
  ASSERT_THAT(c4, IsOk());
  EXPECT_EQ(c4->Data, (Bytes{8, 9}));
  EXPECT_EQ(c4->Next, -1);
  // The two good chunks log no failure, so the single line counted below belongs to this
  // unanswered one.
  EXPECT_THAT(a.RBTxtInChunk(utilx::Context(), 1, kOD, 5), IsErr(ErrNoAcknowledge));
  ASSERT_EQ(logs.Failures().size(), 1u);
  EXPECT_THAT(logs.Failures()[0], ::testing::StartsWith("level=ERROR msg=\"R TxtInChunk \""));
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

// The script is empty and the write count must stay 0, so both calls have to return before their
// first frame.
TEST(TextTest, CancelledContextTouchesNothing) {
  auto drv = std::make_shared<ScriptedDriver>(std::vector<Step>{});
  Adapter a(drv);
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context());
  cancel();
  EXPECT_THAT(a.RTxt(ctx, 1, kOD), IsErr(ErrCtxDone));
  EXPECT_THAT(a.WTxt(ctx, 1, kOD, "abc"), IsErr(ErrCtxDone));
  EXPECT_EQ(drv->Writes(), 0);
}

}  // namespace
}  // namespace serialx::handler
