// Firmware download frames and lines, byte for byte, and the checks made
// before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/handler/brush.h"
#include "serialx/testing/log_capture.h"
#include "serialx/testing/scripted_driver.h"

namespace serialx::handler {
namespace {

using serialx::testing::Hex;
using serialx::testing::HexChk;

// The two rules are the extremes: ten bytes with station and checksum, or eight bytes with
// neither.
constexpr driver::DriverRule kSerial{true, true};
constexpr driver::DriverRule kCan{false, false};

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The command is toggle + empty positions * 2 + end mark. For k=1 and length=10, 3 characters
// remain, which gives 0x10 + 4 * 2 + 1 = 0x19.
TEST(BrushFrames, SegmentCommands) {
  struct Case {
    size_t k, length;
    uint8_t want;
  } cases[] = {
      {0, 4120, 0x00},      // full, toggle 0
      {1, 4120, 0x10},      // full, toggle 1
      {588, 4120, 0x07},    // 4 characters left: 3 empty positions, last
      {0, 3, 0x09},         // one short segment
      {1, 10, 0x19},        // toggle 1, 3 characters, last
      {4119, 28840, 0x10},  // a full last segment carries no end mark
      {0, 6, 0x03},         // 6 characters: 1 empty position
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "k=" << c.k << " length=" << c.length);
    EXPECT_EQ(SegmentCommand(c.k, c.length), c.want);
  }
  // The segments count from 0, so the closing one has the index 4120, which is even. It has seven
  // empty positions and the end mark: 7 * 2 + 1 = 0x0F.
  EXPECT_EQ(EndSegmentCommand(4120), 0x0F) << "the 4121st segment has toggle 0";
  EXPECT_EQ(EndSegmentCommand(3), 0x1F);
}

// The same data goes through both rules, so a difference between a serial and a CAN row comes from
// the station byte and the checksum alone. The short rows show that the zeros fill the frame
// before the checksum is added.
TEST(BrushFrames, FramesOnEachLink) {
  const Bytes seven = Text("abcdefg");
  const Bytes four = Text("wxyz");
  struct Case {
    const char* name;
    Bytes got, want;
  } cases[] = {
      {"serial segment", BuildFirmwareFrame(kSerial, 3, 0x00, seven), HexChk("03 00 61 62 63 64 65 66 67")},
      {"serial short segment", BuildFirmwareFrame(kSerial, 3, 0x07, four), HexChk("03 07 77 78 79 7A 00 00 00")},
      {"serial end segment", BuildFirmwareFrame(kSerial, 127, 0x0F, {}), HexChk("7F 0F 00 00 00 00 00 00 00")},
      {"CAN segment", BuildFirmwareFrame(kCan, 3, 0x10, seven), Hex("10 61 62 63 64 65 66 67")},
      {"CAN short segment", BuildFirmwareFrame(kCan, 3, 0x07, four), Hex("07 77 78 79 7A 00 00 00")},
      {"serial initiate", InitiateFrame(kSerial, 1), HexChk("01 20 50 1F 01 00 00 00 00")},
      {"CAN initiate", InitiateFrame(kCan, 1), Hex("20 50 1F 01 00 00 00 00")},
      // The value goes high byte first, the reverse of a 16-bit write.
      {"boot entry", BootEntryFrame(kSerial, 1, 0x1234), HexChk("01 2B FF 2F 00 12 34 00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexText(c.got), HexText(c.want));
  }
}

// The function code sits at byte 1 on the serial line and at byte 0 on CAN. The last row has 0x20
// in the wrong place for its rule and must not count as an acknowledgement.
TEST(BrushFrames, Acknowledgements) {
  struct Case {
    const char* name;
    driver::DriverRule rule;
    Bytes reply;
    bool ack;
  } cases[] = {
      {"serial 0x20", kSerial, HexChk("03 20 00 00 00 00 00 00 00"), true},
      {"serial 0x30 whatever the toggle", kSerial, HexChk("03 30 00 00 00 00 00 00 00"), true},
      {"serial abort", kSerial, HexChk("03 80 50 1F 01 00 00 00 08"), false},
      {"serial write reply", kSerial, HexChk("03 60 50 1F 01 00 00 00 00"), false},
      {"too short", kSerial, Hex("03 20 00"), false},
      {"CAN 0x20", kCan, Hex("20 00 00 00 00 00 00 00"), true},
      {"CAN: byte 1 is data", kCan, Hex("60 20 00 00 00 00 00 00"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDownloadAck(c.rule, c.reply), c.ack);
  }
}

// 57600 is not among the fixed rates, so that search has seven entries, while 115200 is moved
// forward and leaves six. With 38400 as the current rate the first two attempts use the same rate.
TEST(BrushFrames, BaudSearchOrder) {
  EXPECT_THAT(BaudSearchOrder(38400), ::testing::ElementsAre(38400, 38400, 1000000, 500000, 115200, 19200, 9600));
  EXPECT_THAT(BaudSearchOrder(115200), ::testing::ElementsAre(38400, 115200, 1000000, 500000, 19200, 9600));
  EXPECT_THAT(BaudSearchOrder(57600), ::testing::ElementsAre(38400, 57600, 1000000, 500000, 115200, 19200, 9600));
}

TEST(BrushFrames, TextLines) {
  struct Case {
    const char* name;
    Bytes got;
    std::string want;
  } cases[] = {
      {"match", MatchLine("TNV-S1", false), "TNV-S1\r"},
      {"match after a restart", MatchLine("TNV-S1", true), "\rTNV-S1\r"},
      {"erase", EraseLine(), "e\r"},
      {"block mode", BlockModeLine(), "w\r"},
      {"block is lower-cased", BlockLine("0A1bFf"), "0a1bff\r"},
      {"go", GoLine(), "go\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.got.begin(), c.got.end()), c.want);
  }
}

// The rows with a bad character in the content drop one good character first, which keeps the
// length at 4120. Otherwise the size check would answer and the text check would not be reached.
TEST(BrushFrames, FirmwareChecks) {
  const std::string block(kFirmwareBlock, 'a');
  struct Case {
    const char* name;
    std::string id, content;
    utilx::Error want;
  } cases[] = {
      {"one block", "TNV-S1", block, {}},
      {"empty", "TNV-S1", "", {}},
      {"4119 characters", "TNV-S1", block.substr(1), ErrSizeChunk},
      {"4121 characters", "TNV-S1", block + "a", ErrSizeChunk},
      {"CR in the identification", "TNV\rgo", block, ErrFirmwareText},
      {"LF in the identification", "TNV\n", block, ErrFirmwareText},
      {"CR in the content", "TNV-S1", block.substr(1) + "\r", ErrFirmwareText},
      {"blank in the content", "TNV-S1", " " + block.substr(1), ErrFirmwareText},
      {"byte above ASCII", "TNV-S1", "\xC3" + block.substr(1), ErrFirmwareText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckFirmware(c.id, c.content), c.want) << CheckFirmware(c.id, c.content).Text();
  }
}

// A firmware text that breaks a rule is refused before any exchange and
// without a progress call, on both serial procedures.
TEST(BrushFrames, RefusedFirmwareSendsNothing) {
  const std::string block(kFirmwareBlock, 'a');
  // Each refusal runs on both procedures, since the check has to come before the point where they
  // part.
  for (bool rs485 : {false, true}) {
    for (const auto& [id, content, want] : {std::tuple{std::string("TNV-S1"), block.substr(1), ErrSizeChunk},
                                            std::tuple{std::string("TNV\r"), block, ErrFirmwareText}}) {
      SCOPED_TRACE(rs485 ? "RS485" : "RS232");
      // The script is empty, so there is no exchange this driver is prepared to answer.
      auto drv = std::make_shared<serialx::testing::ScriptedDriver>(
          std::vector<serialx::testing::Step>{}, serialx::testing::ScriptedDriver::Options{.rs485 = rs485});
      Adapter a(drv);
      int calls = 0;
      const utilx::Error err = a.Brush(utilx::Context(), 1, {id, content, 0, 0},
                                       [&](std::string_view, const BrushData&, const utilx::Error&) { ++calls; });
      EXPECT_EQ(err, want);
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(drv->Writes(), 0);
    }
  }
}

// The RS485 procedure byte for byte over a line whose drive answers under
// another station byte, as a boot loader does: every such reply counts as
// the drive's, and the whole program-data download goes through.
TEST(BrushRS485, WholeDownloadWithRepliesFromAnotherStation) {
  using namespace serialx::testing;
  // The digits are upper case on purpose: the expected segments below are lower case, so the test
  // also covers the conversion.
  const std::string firmware = [] {
    std::string s;
    for (size_t i = 0; i < kFirmwareBlock; ++i) s.push_back("0123456789ABCDEF"[i % 16]);
    return s;
  }();
  // An object exchange answered by station 5, then the flush that follows
  // a reply of another station.
  auto other = [](std::vector<Step>& s, const char* tx, const char* rx) {
    s.push_back(Tx{HexChk(tx)});
    s.push_back(Rx{HexChk(rx)});
    s.push_back(Silent{});
  };
  std::vector<Step> script;
  // The object index travels low byte first, so 56 1F 01 is 0x1F5601. The four exchanges up to the
  // download request must come in this order.
  other(script, "03 40 56 1F 01 00 00 00 00", "05 43 56 1F 01 02 00 0C 01");
  other(script, "03 2F 51 1F 01 00 00 00 00", "05 60 51 1F 01 00 00 00 00");
  other(script, "03 2F 51 1F 01 03 00 00 00", "05 60 51 1F 01 00 00 00 00");
  other(script, "03 20 50 1F 01 00 00 00 00", "05 60 50 1F 01 00 00 00 00");
  // Rounds up: 4120 characters make 588 full segments and one of 4, so 589 in all.
  const size_t segments = (firmware.size() + 6) / 7;
  for (size_t k = 0; k < segments; ++k) {
    const size_t n = std::min<size_t>(7, firmware.size() - 7 * k);
    // The fixed 0x07 fits this length only: the last segment has index 588, so toggle 0, and 4
    // characters, so 3 empty positions. Another block size needs another value here.
    Bytes f{0x03, uint8_t(k == segments - 1 ? 0x07 : (k % 2 ? 0x10 : 0x00))};
    for (size_t i = 0; i < 7; ++i) f.push_back(i < n ? uint8_t(std::tolower(firmware[7 * k + i])) : 0);
    f.push_back(Checksum(f));
    // Segments do not go through the helper above: their replies also come from station 5, yet no
    // flush is scripted after them.
    script.push_back(Tx{f});
    // Either acknowledgement code is taken, whatever the toggle.
    script.push_back(Rx{HexChk(k % 3 ? "05 20 00 00 00 00 00 00 00" : "05 30 00 00 00 00 00 00 00")});
  }
  // After the last segment the program control object is written with 1 and then read back. Both
  // are object exchanges again, each with its flush.
  other(script, "03 2F 51 1F 01 01 00 00 00", "05 60 51 1F 01 00 00 00 00");
  other(script, "03 40 51 1F 01 00 00 00 00", "05 4F 51 1F 01 01 00 00 00");
  auto drv = std::make_shared<ScriptedDriver>(script, ScriptedDriver::Options{.rs485 = true});
  Adapter a(drv);
  LogCapture logs;
  std::vector<std::pair<std::string, BrushData>> steps;
  const utilx::Error err = a.Brush(utilx::Context(), 3, {"TNV-S1", firmware, 0, 0x12345678},
                                   [&](std::string_view step, const BrushData& d, const utilx::Error& e) {
                                     EXPECT_FALSE(e) << step << ": " << e.Text();
                                     steps.emplace_back(std::string(step), d);
                                   });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(drv->Done()) << drv->Left();
  // Three calls before the data, one for each of the 589 segments and one at the end make 593.
  ASSERT_EQ(steps.size(), 3 + segments + 1);
  EXPECT_EQ(steps[0].first, "brush_connect");
  EXPECT_EQ(steps[1].first, "brush_handshake");
  EXPECT_EQ(steps[2].first, "brush_erase_eeprom");
  EXPECT_EQ(std::get<std::string>(steps[2].second), "erased");
  // Progress gives the position where a segment starts, so the last report is 588 * 7 = 4116 and
  // does not reach 4120.
  EXPECT_EQ(std::get<BrushProgressPair>(steps[3 + segments - 1].second), (BrushProgressPair{4116, 4120}));
  EXPECT_EQ(steps.back().first, "brush_end");
  // Four object exchanges come before the segments and two after them. The 589 acknowledgements
  // from station 5 add nothing to this count.
  EXPECT_EQ(logs.Count("ignore invalid id in RS485 brush"), 6);
}

// Here the replies carry the requested station 3, so the script has no flush steps. It stops at
// the first segment's refusal: a second segment sent after it would find no step.
TEST(BrushRS485, ARefusedSegmentEndsTheDownload) {
  using namespace serialx::testing;
  const std::string firmware(kFirmwareBlock, 'a');
  std::vector<Step> script;
  for (const auto& [tx, rx] : {std::pair{"03 40 56 1F 01 00 00 00 00", "03 43 56 1F 01 02 00 0C 01"},
                               std::pair{"03 2F 51 1F 01 00 00 00 00", "03 60 51 1F 01 00 00 00 00"},
                               std::pair{"03 2F 51 1F 01 03 00 00 00", "03 60 51 1F 01 00 00 00 00"},
                               std::pair{"03 20 50 1F 01 00 00 00 00", "03 60 50 1F 01 00 00 00 00"}}) {
    script.push_back(Tx{HexChk(tx)});
    script.push_back(Rx{HexChk(rx)});
  }
  // Seven times 'a' is 61 in hex. The segment has index 0 and is full, so its command byte is
  // 0x00.
  script.push_back(Tx{HexChk("03 00 61 61 61 61 61 61 61")});
  script.push_back(Rx{HexChk("03 80 50 1F 01 00 00 00 08")});
  auto drv = std::make_shared<ScriptedDriver>(script, ScriptedDriver::Options{.rs485 = true});
  Adapter a(drv);
  std::vector<std::pair<std::string, std::string>> steps;
  const utilx::Error err = a.Brush(utilx::Context(), 3, {"TNV-S1", firmware, 0, 0},
                                   [&](std::string_view step, const BrushData&, const utilx::Error& e) {
                                     steps.emplace_back(std::string(step), e ? e.Text() : "");
                                   });
  // The text holds the whole reply in hex, checksum included: the nine bytes before it add up to
  // 0xFB, and 05 brings the sum to 0x100.
  EXPECT_EQ(err.Text(), "unexpected download ack: 0380501f010000000805");
  EXPECT_TRUE(drv->Done()) << drv->Left();
  // Must stop the test here, as back() on an empty vector is undefined.
  ASSERT_FALSE(steps.empty());
  // The failure reaches the callback under the step that was running, with the same text that
  // Brush returns.
  EXPECT_EQ(steps.back(), (std::pair<std::string, std::string>{"brush_write_eeprom", err.Text()}));
  EXPECT_EQ(steps.size(), 4u) << "connect, handshake, erase, then the failure; no brush_end";
}

}  // namespace
}  // namespace serialx::handler
