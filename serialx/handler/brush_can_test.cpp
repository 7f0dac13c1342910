// Firmware download over classic CAN: the procedure byte for byte over a
// scripted link, then end to end through both real CAN drivers over the
// stand-in vendor libraries, whose drives are the simulated drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "serialx/driver/cxcan/cxcan.h"
#include "serialx/driver/pcan/pcan.h"
#include "serialx/handler/brush_can_testing.h"
#include "serialx/testing/log_capture.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace std::chrono_literals;
using serialx::testing::Hex;
using testing::Firmware;
using testing::QuickClock;
using testing::Record;
using testing::Stages;
using testing::Step;
using utilx::testing::IsOk;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A scripted link that presents itself as a classic CAN driver.
class ScriptedCan : public serialx::testing::ScriptedDriver, public driver::GetReallyNoProto {
 public:
  explicit ScriptedCan(std::vector<serialx::testing::Step> s)
      : ScriptedDriver(std::move(s), Options{.rule = {false, false}}) {}
  utilx::Result<int> GetReallyNo(const utilx::Context&) override { return 0; }
};

// 28840 characters, seven blocks and a multiple of 7: 4120 full segments,
// then the empty end segment whose toggle is that of the 4121st (0).
TEST(BrushCAN, WholeDownloadByteForByteWithTheEndSegment) {
  using namespace serialx::testing;
  QuickClock quick;
  const std::string firmware = Firmware(7);
  std::vector<serialx::testing::Step> script;
  auto exchange = [&](const char* tx, const char* rx) {
    script.push_back(Tx{Hex(tx)});
    script.push_back(Rx{Hex(rx)});
  };
  exchange("40 56 1F 01 00 00 00 00", "43 56 1F 01 00 00 00 00");  // 0: the boot loader runs
  exchange("2F 51 1F 01 00 00 00 00", "60 51 1F 01 00 00 00 00");
  exchange("2F 51 1F 01 03 00 00 00", "60 51 1F 01 00 00 00 00");
  exchange("20 50 1F 01 00 00 00 00", "60 50 1F 01 00 00 00 00");
  for (size_t k = 0; k < 4120; ++k) {
    Bytes f{uint8_t(k % 2 ? 0x10 : 0x00)};
    for (size_t i = 0; i < 7; ++i) f.push_back(uint8_t(std::tolower(firmware[7 * k + i])));
    script.push_back(Tx{f});
    // Either acknowledgement code is taken, whatever the toggle.
    script.push_back(Rx{Hex(k % 3 ? "20 00 00 00 00 00 00 00" : "30 00 00 00 00 00 00 00")});
  }
  exchange("0F 00 00 00 00 00 00 00", "20 00 00 00 00 00 00 00");
  exchange("2F 51 1F 01 01 00 00 00", "60 51 1F 01 00 00 00 00");
  auto drv = std::make_shared<ScriptedCan>(script);
  Adapter a(drv);
  LogCapture logs;
  std::vector<Step> steps;
  const utilx::Error err = a.Brush(utilx::Context(), 5, {"TNV-S1", firmware, 0, 0}, Record(steps));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(drv->Done()) << drv->Left();
  ASSERT_EQ(steps.size(), 3 + 4120 + 1 + 1);
  EXPECT_THAT(Stages(steps), ::testing::ElementsAre("brush_connect", "brush_handshake", "brush_erase_eeprom",
                                                    "brush_write_eeprom", "brush_end"));
  EXPECT_EQ(std::get<int64_t>(steps[2].data), 3);
  EXPECT_EQ(std::get<BrushProgressPair>(steps[3].data), (BrushProgressPair{0, 28840}));
  EXPECT_EQ(std::get<BrushProgressPair>(steps[3 + 4119].data), (BrushProgressPair{28833, 28840}));
  EXPECT_EQ(std::get<BrushProgressPair>(steps[3 + 4120].data), (BrushProgressPair{28840, 28840}));
  EXPECT_TRUE(std::holds_alternative<double>(steps.back().data));
  EXPECT_EQ(logs.Count("firmware not in bootloader"), 1);
}

TEST(BrushCAN, RefusedFirmwareSendsNothing) {
  const std::string block(kFirmwareBlock, 'a');
  for (const auto& [id, content, want] : {std::tuple{std::string("TNV-S1"), block.substr(1), ErrSizeChunk},
                                          std::tuple{std::string("TNV\r\ngo"), block, ErrFirmwareText},
                                          std::tuple{std::string("TNV-S1"), block.substr(1) + "\n", ErrFirmwareText}}) {
    auto drv = std::make_shared<ScriptedCan>(std::vector<serialx::testing::Step>{});
    Adapter a(drv);
    int calls = 0;
    const utilx::Error err = a.Brush(utilx::Context(), 5, {id, content, 0, 0},
                                     [&](std::string_view, const BrushData&, const utilx::Error&) { ++calls; });
    EXPECT_EQ(err, want) << err.Text();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(drv->Writes(), 0);
  }
}

// A refused initiate ends the download with the drive's abort code before
// any segment goes out.
TEST(BrushCAN, ARefusedInitiateEndsBeforeAnySegment) {
  using namespace serialx::testing;
  QuickClock quick;
  std::vector<serialx::testing::Step> script;
  for (const auto& [tx, rx] : {std::pair{"40 56 1F 01 00 00 00 00", "43 56 1F 01 78 56 34 12"},
                               std::pair{"2F 51 1F 01 00 00 00 00", "60 51 1F 01 00 00 00 00"},
                               std::pair{"2F 51 1F 01 03 00 00 00", "60 51 1F 01 00 00 00 00"},
                               std::pair{"20 50 1F 01 00 00 00 00", "80 50 1F 01 01 00 04 05"}}) {
    script.push_back(Tx{Hex(tx)});
    script.push_back(Rx{Hex(rx)});
  }
  auto drv = std::make_shared<ScriptedCan>(script);
  Adapter a(drv);
  std::vector<Step> steps;
  const utilx::Error err = a.Brush(utilx::Context(), 5, {"TNV-S1", Firmware(1), 0, 0}, Record(steps));
  EXPECT_EQ(err.Text(), "0x05040001");
  EXPECT_TRUE(drv->Done()) << drv->Left();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps.back().step, "brush_write_eeprom");
  EXPECT_EQ(steps.back().err, err.Text());
}

// ---- end to end over the stand-in bus ----

struct Kind {
  const char* name;
  std::function<utilx::Result<std::shared_ptr<driver::DriverProto>>(int rate)> open;
};

// A reply wait well above the drivers' default: a loaded test machine can
// stall the stand-in bus's thread for a few hundred milliseconds.
std::vector<Kind> Kinds() {
  using namespace driver;
  return {
      {"USBCAN",
       [](int rate) {
         return cxcan::NewDriverWith(can::testing::LoadCXCan(), cxcan::Config{4, 0, "CAN1", rate, 1s});
       }},
      {"PCAN",
       [](int rate) {
         return pcan::NewDriverWith(can::testing::LoadPCan(), pcan::Config{0x51, rate, 1s});
       }},
  };
}

class BrushOverCan : public testing::BrushOverBus<::testing::TestWithParam<Kind>> {
 protected:
  static constexpr int kRate = 1000000;

  BrushOverCan() : BrushOverBus(false) {}

  void SetUp() override {
    utilx::Settings st;
    st.ReadTimeout = 100ms;
    st.FlushShortTimeout = 5ms;
    settings_.emplace(st);
  }

  void Open(fakecan::DriveSpec spec = {.station = kStation, .bitrate = kRate}) {
    fakecan::AddDrive(spec);
    Use(GetParam().open(kRate));
  }

  // The whole download succeeds and the started application has the new
  // version and, as its identification, the CRC of the lower-cased image.
  void ExpectWholeDownload(const std::string& firmware) {
    std::vector<Step> steps;
    const utilx::Error err = Download(utilx::Context(), firmware, steps);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_THAT(Stages(steps), ::testing::ElementsAre("brush_connect", "brush_handshake", "brush_erase_eeprom",
                                                      "brush_write_eeprom", "brush_end"));
    EXPECT_EQ(steps.back().err, "");
    EXPECT_TRUE(std::holds_alternative<double>(steps.back().data));
    ExpectRunning(Lower(firmware));
  }

  std::optional<utilx::ScopedSettings> settings_;
};

TEST_P(BrushOverCan, WholeDownloadRestartsTheApplication) {
  Open();
  const std::string firmware = Firmware(1);
  const std::string lower = Lower(firmware);
  std::vector<Step> steps;
  const utilx::Error err = Download(utilx::Context(), firmware, steps);
  ASSERT_FALSE(err) << err.Text();
  // What went out: the program control and the initiate as 8 bare bytes
  // on 0x605, the segments lower-cased, the start last.
  std::vector<std::string> sent;
  for (const auto& f : fakecan::Sent(GetParam().name == std::string("PCAN") ? "pcan/0x51" : "usbcan/4/0/0")) {
    EXPECT_EQ(f.id, 0x605u);
    sent.push_back(HexText(std::span<const uint8_t>(f.data, f.len)));
  }
  ASSERT_EQ(sent.size(), 4u + 589 + 1);
  EXPECT_EQ(sent[0], "40561f0100000000");
  EXPECT_EQ(sent[1], "2f511f0100000000");
  EXPECT_EQ(sent[2], "2f511f0103000000");
  EXPECT_EQ(sent[3], "20501f0100000000");
  EXPECT_EQ(sent[4], "00" + HexText(Bytes(lower.begin(), lower.begin() + 7)));
  EXPECT_EQ(sent[5], "10" + HexText(Bytes(lower.begin() + 7, lower.begin() + 14)));
  EXPECT_EQ(sent[4 + 588], "07" + HexText(Bytes(lower.end() - 4, lower.end())) + "000000")
      << "the last segment carries 4 characters";
  EXPECT_EQ(sent[4 + 589], "2f511f0101000000");
  ExpectRunning(lower);
  // And again: a drive that took one download takes the next.
  ExpectWholeDownload(firmware);
}

TEST_P(BrushOverCan, ADriveThatStartsInItsBootLoader) {
  Open({.station = kStation, .bitrate = kRate, .bootLoader = true});
  serialx::testing::LogCapture logs;
  ExpectWholeDownload(Firmware(1));
  EXPECT_EQ(logs.Count("firmware not in bootloader"), 1);
}

// A refused segment, and a cancel at each stage: each is reported once
// with the step it ended, no "brush_end" follows, the drive stays in its
// boot loader, and the same file then downloads whole.
TEST_P(BrushOverCan, FailuresLeaveTheDriveReadyForTheSameFile) {
  Open();
  const std::string firmware = Firmware(1);
  struct Case {
    const char* name;
    std::string cancelAfter;  // the step after which the page leaves; "" none
    int64_t cancelAt = 0;     // for segments: at this position
    int refuse = -1;
    std::string step, err;
  } cases[] = {
      {"cancel after the read", "brush_connect", 0, -1, "brush_handshake", "NG_CTX_DONE"},
      {"refused segment", "", 0, 100, "brush_write_eeprom", "unexpected download ack: 80501f0120000008"},
      {"cancel after the boot-loader entry", "brush_handshake", 0, -1, "brush_erase_eeprom", "NG_CTX_DONE"},
      {"cancel after the erase", "brush_erase_eeprom", 0, -1, "brush_write_eeprom", "NG_CANCEL"},
      {"cancel among the segments", "brush_write_eeprom", 2100, -1, "brush_write_eeprom", "NG_CANCEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fakecan::RefuseSegment(kStation, c.refuse));
    auto [ctx, cancel] = utilx::WithCancel(utilx::Context());
    std::vector<Step> steps;
    const utilx::Error err = Download(ctx, firmware, steps, [&](const Step& s) {
      if (s.step != c.cancelAfter) return;
      if (auto* p = std::get_if<BrushProgressPair>(&s.data); p && (*p)[0] < c.cancelAt) return;
      cancel();
    });
    EXPECT_EQ(err.Text(), c.err);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().step, c.step);
    EXPECT_EQ(steps.back().err, c.err);
    for (size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i].err, "") << steps[i].step;
    // Until the handshake the application still runs; after it the boot
    // loader waits for the next download.
    EXPECT_EQ(fakecan::InBootLoader(kStation), c.cancelAfter != "brush_connect");
  }
  ASSERT_TRUE(fakecan::RefuseSegment(kStation, -1));
  ExpectWholeDownload(firmware);
}

TEST_P(BrushOverCan, ASilentDriveFailsAtTheFirstStep) {
  Open();
  ASSERT_TRUE(fakecan::SetSilent(kStation, true));
  std::vector<Step> steps;
  const utilx::Error err = Download(utilx::Context(), Firmware(1), steps);
  EXPECT_TRUE(utilx::Is(err, ErrNoAcknowledge)) << err.Text();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].step, "brush_connect");
  ASSERT_TRUE(fakecan::SetSilent(kStation, false));
  ExpectWholeDownload(Firmware(1));
}

INSTANTIATE_TEST_SUITE_P(Drivers, BrushOverCan, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serialx::handler
