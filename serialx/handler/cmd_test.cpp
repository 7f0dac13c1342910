/*
 * Checks frame building against complete frames written out as hexadecimal, then the checksum and
 * the field positions on their own. Requests are built the way callers build them, from an object
 * key plus data, and run under a framing rule with station and checksum or one with neither.
 */
#include "serialx/handler/cmd.h"

#include <gtest/gtest.h>

#include "serialx/testing/scripted_driver.h"

namespace serialx::handler {
namespace {

using serialx::testing::Hex;

TEST(CmdTest, FramesOfKnownRequests) {
  constexpr driver::DriverRule kSerial{true, true}, kCan{false, false};
  struct Row {
    const char* what;
    CMD cmd;
    driver::DriverRule rule;
    const char* want;
  };
  auto obj = [](uint8_t fn, uint32_t od, Bytes data, bool be = false) {
    CMD c = CMD::ForObject(1, fn, od);
    c.DATA = std::move(data);
    c.bigEndian = be;
    return c;
  };
  CMD seg;
  seg.NO = 1;
  seg.Fn = 0x09;
  // Seven characters take the room of index, subindex and four data bytes, so the frame is as long
  // as an object request.
  seg.DATA = {'a', 'b', 'c', 0, 0, 0, 0};
  seg.bigEndian = true;
  // In the first row 300 is 0x012C, so BE32 gives 00 00 01 2C and the wire carries 2c 01 00 00;
  // the bytes before the checksum sum to 0xF9, which makes it 07.
  for (const Row& r : std::vector<Row>{
           {"U16 300 serial", obj(0x2B, 0x604000, BE32(300)), kSerial, "012b4060002c01000007"},
           {"U16 300 CAN", obj(0x2B, 0x604000, BE32(300)), kCan, "2b4060002c010000"},
           {"I8 -1", obj(0x2F, 0x604000, BE32(0xFFFFFFFF)), kCan, "2f406000ffffffff"},
           {"read", obj(0x40, 0x100800, {}), kSerial, "014008100000000000a7"},
           {"text start abc", obj(0x21, 0x100800, {3}), kSerial, "012108100003000000c3"},
           {"text segment abc", seg, kSerial, "010961626300000000d0"},
       }) {
    EXPECT_EQ(HexText(r.cmd.GetBytes(r.rule)), r.want) << r.what;
  }
}

// Nine FF bytes sum to 2295, so the checksum is 9 and the total 2304, a multiple of 256.
TEST(CmdTest, ChecksumMakesTheFrameSumToZero) {
  for (const char* hex : {"01 2B 40 60 00 2C 01 00 00", "00 00 00 00 00 00 00 00 00", "FF FF FF FF FF FF FF FF FF"}) {
    Bytes b = Hex(hex);
    b.push_back(Checksum(b));
    unsigned sum = 0;
    for (uint8_t x : b) sum += x;
    EXPECT_EQ(sum % 256, 0u) << hex;
  }
  EXPECT_EQ(Checksum(Hex("01 2B 40 60 00 2C 01 00 00")), 0x07);
}

TEST(CmdTest, KeyframeIndexFollowsTheRule) {
  auto s = KeyframeIndexFor({true, true});
  EXPECT_EQ(FrameLength({true, true}), 10);
  EXPECT_EQ((std::vector<int>{s.FnIndex, s.MainIndex, s.SubIndex, s.DataIndex, s.ChkIndex}),
            (std::vector<int>{1, 2, 4, 5, 9}));
  auto c = KeyframeIndexFor({false, false});
  EXPECT_EQ(FrameLength({false, false}), 8);
  EXPECT_EQ((std::vector<int>{c.FnIndex, c.MainIndex, c.SubIndex, c.DataIndex, c.ChkIndex}),
            (std::vector<int>{0, 1, 3, 4, 7}));
}

}  // namespace
}  // namespace serialx::handler
