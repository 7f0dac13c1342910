// Integer access over object frames, replayed against scripted drivers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/log_capture.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/clock.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace serialx::testing;
using namespace std::chrono_literals;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

// Checks RInt, WInt and wBytes against a driver that plays a fixed script: Tx is a frame the
// adapter must send, Rx or RxSplit the bytes it gets back, Silent a receive that brings nothing,
// and Fail an error. The tests build an adapter over such a script, make their calls and compare
// the value or the error. Done() then shows whether the script was used up, so a missing flush or
// retry is noticed even when the result is right. The steps stand in bus order.
constexpr uint32_t kOD = 0x604000;  // 0x6040:00
// Station 01, function code 40, index 6040 with its low byte first, sub-index 00 and four zero
// data bytes; HexChk appends the checksum. These bytes add up to E1 hex, so the checksum is 1F,
// which brings the low byte of the total to zero.
const Bytes kReadReq = HexChk("01 40 40 60 00 00 00 00 00");

// Takes a by value, so the caller's bytes stay as they are. It serves to put a surplus byte behind
// a finished checksum.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// at must not exceed b.size(), or the iterators run past the end. A ten-byte reply split at 4
// gives pieces of four and six bytes.
std::vector<Bytes> Split(const Bytes& b, size_t at) {
  return {Bytes(b.begin(), b.begin() + at), Bytes(b.begin() + at, b.end())};
}

struct IntCase {
  const char* name;
  std::vector<Step> script;
  DataType type;
  std::variant<int64_t, const char*> want;  // a value or an error text
  int flushes = 0;                          // "flush buffer...." lines expected
};

// Each case gets its own driver and adapter, because an adapter remembers unanswered requests and
// one silent case could otherwise make the next one flush.
void runRead(const IntCase& c) {
  SCOPED_TRACE(c.name);
  LogCapture logs;
  auto drv = std::make_shared<ScriptedDriver>(c.script);
  Adapter a(drv);
  auto got = a.RInt(utilx::Context(), 1, c.type, kOD);
  if (auto* v = std::get_if<int64_t>(&c.want)) EXPECT_THAT(got, HasValue(*v));
  else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
  EXPECT_EQ(logs.Count("flush buffer...."), c.flushes);
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

// A Silent after an Rx is mostly the flush finding the line empty. The nine-byte reply needs two:
// one receive waits for the missing tenth byte, the next belongs to the flush. The reply with the
// bad checksum adds up to ED and would need 13, not 12; it has the right length, and no flush
// follows it.
TEST(AdapterIntTest, ReadReplies) {
  // The width comes from the reply's function code: 4F is one byte, 4B two, 43 four. Byte 85 is
  // 133 unsigned and 133 - 256 = -123 signed. 85 01 gives 0x0185 = 389 even when Unsigned8 was
  // asked for, while four bytes for an Integer16 are refused. An abort code also comes low byte
  // first, so 00 00 02 06 reads as 0x06020000.
  const std::vector<IntCase> cases = {
      {"one byte signed", {Tx{kReadReq}, Rx{HexChk("01 4F 40 60 00 85 00 00 00")}}, "Integer8", int64_t{-123}},
      {"one byte unsigned", {Tx{kReadReq}, Rx{HexChk("01 4F 40 60 00 85 00 00 00")}}, "Unsigned8", int64_t{133}},
      {"two bytes as Unsigned8", {Tx{kReadReq}, Rx{HexChk("01 4B 40 60 00 85 01 00 00")}}, "Unsigned8", int64_t{389}},
      {"two bytes signed", {Tx{kReadReq}, Rx{HexChk("01 4B 40 60 00 FE FF 00 00")}}, "Integer16", int64_t{-2}},
      {"four bytes", {Tx{kReadReq}, Rx{HexChk("01 43 40 60 00 78 56 34 12")}}, "Unsigned32", int64_t{0x12345678}},
      {"four bytes signed", {Tx{kReadReq}, Rx{HexChk("01 43 40 60 00 FF FF FF FF")}}, "Integer32", int64_t{-1}},
      {"split reply",
       {Tx{kReadReq}, RxSplit{Split(HexChk("01 4B 40 60 00 2C 01 00 00"), 4)}},
       "Unsigned16",
       int64_t{300}},
      {"four bytes read as Integer16",
       {Tx{kReadReq}, Rx{HexChk("01 43 40 60 00 01 00 00 00")}},
       "Integer16",
       "invalid data length"},
      {"abort", {Tx{kReadReq}, Rx{HexChk("01 80 40 60 00 00 00 02 06")}}, "Unsigned16", "0x06020000"},
      {"write answer to a read",
       {Tx{kReadReq}, Rx{HexChk("01 60 40 60 00 00 00 00 00")}},
       "Unsigned16",
       "invalid function code"},
      {"other station",
       {Tx{kReadReq}, Rx{HexChk("02 4B 40 60 00 01 00 00 00")}, Silent{}},
       "Unsigned16",
       "invalid id",
       1},
      // A reply to another object is stale: the line is flushed behind it.
      {"other index",
       {Tx{kReadReq}, Rx{HexChk("01 4B 41 60 00 01 00 00 00")}, Silent{}},
       "Unsigned16",
       "invalid address",
       1},
      {"other subindex",
       {Tx{kReadReq}, Rx{HexChk("01 4B 40 60 01 01 00 00 00")}, Silent{}},
       "Unsigned16",
       "invalid sub index",
       1},
      {"bad checksum", {Tx{kReadReq}, Rx{Hex("01 4B 40 60 00 01 00 00 00 12")}}, "Unsigned16", "invalid checksum\n12"},
      {"nine bytes",
       {Tx{kReadReq}, Rx{Hex("01 4B 40 60 00 01 00 00 00")}, Silent{}, Silent{}},
       "Unsigned16",
       "invalid data length",
       1},
      {"eleven bytes",
       {Tx{kReadReq}, Rx{Cat(HexChk("01 4B 40 60 00 01 00 00 00"), Hex("00"))}, Silent{}},
       "Unsigned16",
       "invalid data length",
       1},
      {"no reply", {Tx{kReadReq}, Silent{}}, "Unsigned16", "no acknowledge from device"},
      {"receive error", {Tx{kReadReq}, Fail{Error::New("Port has been closed")}}, "Unsigned16", "Port has been closed"},
      {"write error", {Fail{Error::New("Serial port busy")}}, "Unsigned16", "Serial port busy"},
      {"unknown type decoded after the exchange",
       {Tx{kReadReq}, Rx{HexChk("01 4B 40 60 00 01 00 00 00")}},
       "integer16",
       "invalid data type"},
  };
  for (const auto& c : cases) runRead(c);
}

// The accepting replies carry only zero data bytes, so the value WInt gives back is the one passed
// in, not one read from the reply.
TEST(AdapterIntTest, WriteFrames) {
  struct Case {
    const char* name;
    DataType type;
    int64_t value;
    Bytes request;
    Bytes reply;
    std::variant<int64_t, const char*> want;
  };
  // The function code follows the type (2F, 2B or 23 for one, two or four bytes), but all four
  // data bytes carry the value. 70000 is 0x11170 and goes out as 70 11 01 00 although 16 bits
  // cannot hold it: WInt does not check the range, and here the drive aborts. A reply code that is
  // neither 60 nor 80, such as 4B, gives "invalid status".
  const std::vector<Case> cases = {
      {"U16 300", "Unsigned16", 300, Hex("01 2B 40 60 00 2C 01 00 00 07"), HexChk("01 60 40 60 00 00 00 00 00"),
       int64_t{300}},
      {"I8 -1 sends all four bytes", "Integer8", -1, HexChk("01 2F 40 60 00 FF FF FF FF"),
       HexChk("01 60 40 60 00 00 00 00 00"), int64_t{-1}},
      {"I32", "Integer32", -2, HexChk("01 23 40 60 00 FE FF FF FF"), HexChk("01 60 40 60 00 00 00 00 00"), int64_t{-2}},
      {"U32", "Unsigned32", 0x12345678, HexChk("01 23 40 60 00 78 56 34 12"), HexChk("01 60 40 60 00 00 00 00 00"),
       int64_t{0x12345678}},
      {"abort", "Unsigned16", 70000, HexChk("01 2B 40 60 00 70 11 01 00"), HexChk("01 80 40 60 00 30 00 09 06"),
       "0x06090030"},
      {"neither accepted nor aborted", "Unsigned16", 1, HexChk("01 2B 40 60 00 01 00 00 00"),
       HexChk("01 4B 40 60 00 01 00 00 00"), "invalid status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drv = std::make_shared<ScriptedDriver>(std::vector<Step>{Tx{c.request}, Rx{c.reply}});
    Adapter a(drv);
    auto got = a.WInt(utilx::Context(), 1, c.type, kOD, c.value);
    if (auto* v = std::get_if<int64_t>(&c.want)) EXPECT_THAT(got, HasValue(*v));
    else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
    EXPECT_TRUE(drv->Done()) << drv->Left();
  }
}

TEST(AdapterIntTest, CanFormWithoutStationAndChecksum) {
  // The first pair switches off the station byte and the checksum, which shortens a frame from ten
  // bytes to eight: function code, index, sub-index and four data bytes.
  ScriptedDriver::Options can{{false, false}, {}, false};
  auto drv = std::make_shared<ScriptedDriver>(
      std::vector<Step>{Tx{Hex("2B 40 60 00 2C 01 00 00")}, Rx{Hex("60 40 60 00 00 00 00 00")},
                        Tx{Hex("40 40 60 00 00 00 00 00")}, Rx{Hex("4F 40 60 00 85 00 00 00")}},
      can);
  Adapter a(drv);
  EXPECT_EQ(a.DataLength, 8);
  EXPECT_THAT(a.WInt(utilx::Context(), 1, "Unsigned16", kOD, 300), HasValue(300));
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Integer8", kOD), HasValue(-123));
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

TEST(AdapterIntTest, RefusedBeforeTheBus) {
  auto drv = std::make_shared<ScriptedDriver>(std::vector<Step>{});
  Adapter a(drv);
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context());
  // Cancelled before the calls, so both must look at the context before they start an exchange.
  cancel();
  EXPECT_THAT(a.RInt(ctx, 1, "Unsigned16", kOD), IsErr(ErrCtxDone));
  EXPECT_THAT(a.WInt(ctx, 1, "Unsigned16", kOD, 1), IsErr(ErrCtxDone));
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "", kOD), IsErr(ErrInvalidDataType));
  // An unknown type would go out with function code 0.
  EXPECT_THAT(a.WInt(utilx::Context(), 1, "unsigned16", kOD, 1), IsErr(ErrInvalidDataType));
  // The three lists have equal lengths, so the refusal cannot come from a mismatch between them.
  EXPECT_THAT(a.WInts(utilx::Context(), 1, {kOD}, {1}, {"Unsigned16"}), IsErr(ErrNotSupported));
  EXPECT_EQ(drv->Writes(), 0);
}

// Three exchanges leave two lines: the write is logged on success, a read only on failure. The
// good read in the middle must appear in neither list.
TEST(AdapterIntTest, WritesAndFailedReadsAreLogged) {
  LogCapture logs;
  auto drv = std::make_shared<ScriptedDriver>(
      std::vector<Step>{Tx{Hex("01 2B 40 60 00 2C 01 00 00 07")}, Rx{HexChk("01 60 40 60 00 00 00 00 00")},  // write ok
                        Tx{kReadReq}, Rx{HexChk("01 4B 40 60 00 01 00 00 00")},                              // read ok
                        Tx{kReadReq}, Silent{}});  // read fails
  Adapter a(drv);
  ASSERT_THAT(a.WInt(utilx::Context(), 1, "Unsigned16", kOD, 300), HasValue(300));
  ASSERT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(1));
  ASSERT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrNoAcknowledge));
  // fn is decimal here, 43 being function code 2B, while od is in hex.
  EXPECT_THAT(logs.Packets(),
              ::testing::ElementsAre("level=INFO msg=\"W int \" err=<nil> no=1 od=604000 fn=43 data=300 "
                                     "packets=\"{Send:012b4060002c01000007 Recv:016040600000000000ff}\""));
  // Recv stays empty because no byte came back, but the request is still logged in full, checksum
  // 1F included.
  EXPECT_THAT(logs.Failures(),
              ::testing::ElementsAre("level=ERROR msg=\"R int \" err=\"no acknowledge from device\" no=1 "
                                     "od=604000 type=Unsigned16 packets=\"{Send:0140406000000000001f Recv:}\""));
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

TEST(AdapterIntTest, StationCheckSwitchOnlyOnRS485) {
  const Bytes fromFive = HexChk("05 4B 40 60 00 07 00 00 00");
  // Both reads ask station 1 and get the same reply from station 5. Only the second is followed by
  // Silent, since the refused reply leads to a flush and the accepted one does not.
  auto rs485 = std::make_shared<ScriptedDriver>(
      std::vector<Step>{Tx{kReadReq}, Rx{fromFive}, Tx{kReadReq}, Rx{fromFive}, Silent{}},
      ScriptedDriver::Options{{true, true}, {}, true});
  Adapter a(rs485);
  ASSERT_THAT(a.SkipRS485IDCheck(), utilx::testing::IsOk());
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(7));
  ASSERT_THAT(a.RestoreRS485IDCheck(), utilx::testing::IsOk());
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrInvalidID));
  EXPECT_TRUE(rs485->Done()) << rs485->Left();

  // The default options do not describe an RS485 driver, so both switches must report an error
  // instead of quietly doing nothing.
  Adapter rs232(std::make_shared<ScriptedDriver>(std::vector<Step>{}));
  EXPECT_THAT(rs232.SkipRS485IDCheck(), IsErr(ErrNotSupported));
  EXPECT_THAT(rs232.RestoreRS485IDCheck(), IsErr(ErrNotSupported));
}

// With a gap configured, an empty reply earns exactly one more attempt. In those scripts the first
// Silent is the missing reply and the second is the flush before the request goes out again.
TEST(AdapterIntTest, EmptyReplyIsRetriedOnlyWithAFrameGap) {
  utilx::ManualClock clock;
  // The adapter's pauses run on this clock, so their length can be compared exactly.
  utilx::Clock::SetDefault(&clock);
  const Bytes ok = HexChk("01 4B 40 60 00 09 00 00 00");
  struct Case {
    const char* name;
    Duration gap;
    std::vector<Step> script;
    std::variant<int64_t, const char*> want;
    Duration slept;  // on the injected clock
  };
  // 15 ms is three gaps of 5 ms and 10 ms is two: the second attempt adds a further gap only when
  // it gets a reply.
  const std::vector<Case> cases = {
      {"second attempt answers", 5ms, {Tx{kReadReq}, Silent{}, Silent{}, Tx{kReadReq}, Rx{ok}}, int64_t{9}, 15ms},
      {"both attempts silent",
       5ms,
       {Tx{kReadReq}, Silent{}, Silent{}, Tx{kReadReq}, Silent{}},
       "no acknowledge from device",
       10ms},
      {"no gap, one attempt", 0ms, {Tx{kReadReq}, Silent{}}, "no acknowledge from device", 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drv = std::make_shared<ScriptedDriver>(c.script, ScriptedDriver::Options{{true, true}, c.gap, false});
    Adapter a(drv);
    auto t0 = clock.Now();
    auto got = a.RInt(utilx::Context(), 1, "Unsigned16", kOD);
    if (auto* v = std::get_if<int64_t>(&c.want)) EXPECT_THAT(got, HasValue(*v));
    else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
    EXPECT_EQ(clock.Now() - t0, c.slept);
    if (c.gap > 0ms) {
      // The list is the same in both gap cases, so a silent second attempt is not followed by
      // another flush.
      EXPECT_EQ(drv->ReadTimeouts(), (std::vector<Duration>{50ms, 300ms}));  // the flush between attempts
    }
    EXPECT_TRUE(drv->Done()) << drv->Left();
  }
  // The default points to a local variable and must be cleared before that goes out of scope. Keep
  // to EXPECT in the loop above: a failing ASSERT would return past this line and leave the
  // pointer dangling.
  utilx::Clock::SetDefault(nullptr);
}

TEST(AdapterIntTest, LineModeEndsAtCrLf) {
  const Bytes hello{'\r', 'h', 'i', '\r'};
  // The line end comes only with the second piece, so reception must go on after "Boot". CR LF
  // ends the reply and is cut off from it.
  auto drv = std::make_shared<ScriptedDriver>(std::vector<Step>{
      Tx{hello}, RxSplit{{Bytes{'B', 'o', 'o', 't'}, Bytes{'l', 'o', 'a', 'd', 'e', 'r', '\r', '\n'}}}, Tx{hello},
      Silent{}});
  Adapter a(drv);
  Exchanged ex = a.wBytes(1, hello, kModeLine);
  EXPECT_FALSE(ex.Err);
  EXPECT_EQ(std::string(ex.Reply.begin(), ex.Reply.end()), "Bootloader");
  // The bytes went out unchanged, with no checksum added.
  EXPECT_EQ(ex.Send, "0d68690d");
  // Silence in line mode is an error too, not an empty reply with success.
  EXPECT_THAT(a.wBytes(1, hello, kModeLine).Err, IsErr(ErrNoAcknowledge));
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

}  // namespace
}  // namespace serialx::handler
