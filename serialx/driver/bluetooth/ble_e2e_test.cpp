// The drive link over Bluetooth LE end to end: the client over the BlueZ
// stand-in on a private bus, whose drives are simulated drive programs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "bluetooth/bluez/bluez.h"
#include "bluetooth/testing/mock_bluez.h"
#include "serialx/client.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx {
namespace {

using namespace std::chrono_literals;
using utilx::testing::HasValue;

class BleLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock_.Started());
    // Each test's adapter finds this test's bus.
    ::bluetooth::SetDefaultAdapter(::bluetooth::bluez::NewAdapter());
  }
  // Runs before mock_ is destroyed, so the default adapter is let go while its bus still exists.
  void TearDown() override { ::bluetooth::SetDefaultAdapter(nullptr); }
  ::bluetooth::testing::MockBluez mock_{DRIVESIM_EXE};
};

// Follows one value through the link: the write returns it, a read returns it, and the simulated
// drive itself reports it.
TEST_F(BleLink, ReadWriteAndDisconnect) {
  ASSERT_TRUE(mock_.AddSimDrive("C0:FF:EE:00:00:01", "TD3-2R8"));
  auto c = NewBluetoothClient("C0:FF:EE:00:00:01");
  ASSERT_TRUE(c) << c.error().Text();
  utilx::Context ctx;
  auto name = (*c)->RTxt(ctx, 127, 0x100800);
  ASSERT_TRUE(name) << name.error().Text();
  EXPECT_FALSE(name->empty());
  EXPECT_THAT((*c)->WInt(ctx, 127, "Unsigned16", 0x200105, 1234), HasValue(1234));
  EXPECT_THAT((*c)->RInt(ctx, 127, "Unsigned16", 0x200105), HasValue(1234));
  // "2001:05" is the object written above as 0x200105: index 0x2001, subindex 0x05. The fallback
  // of -1 makes an answer without a value fail the comparison.
  EXPECT_EQ(
      mock_
          .Control({{"cmd", "sim"}, {"address", "C0:FF:EE:00:00:01"}, {"control", {{"cmd", "get"}, {"od", "2001:05"}}}})
          .value("value", -1),
      1234);
  EXPECT_TRUE((*c)->Close());
  // The link is free for the next client.
  auto again = NewBluetoothClient("C0:FF:EE:00:00:01");
  ASSERT_TRUE(again) << again.error().Text();
  // The value is held by the drive, so it outlives the first client.
  EXPECT_THAT((*again)->RInt(ctx, 127, "Unsigned16", 0x200105), HasValue(1234));
  EXPECT_TRUE((*again)->Close());
}

TEST_F(BleLink, ADriveThatVanishesDuringARequest) {
  utilx::Settings s;
  s.BleReceiveWait = 500ms;
  utilx::ScopedSettings scoped(s);
  ASSERT_TRUE(mock_.AddSimDrive("C0:FF:EE:00:00:02", "TD3-2R8"));
  auto c = NewBluetoothClient("C0:FF:EE:00:00:02");
  ASSERT_TRUE(c) << c.error().Text();
  // Holds back one answer for 300 ms. That is below the 500 ms receive wait, so with the drive
  // still present the read could succeed.
  ASSERT_TRUE(mock_
                  .Control({{"cmd", "sim"},
                            {"address", "C0:FF:EE:00:00:02"},
                            {"control", {{"cmd", "delay"}, {"ms", 300}, {"count", 1}}}})
                  .value("ok", false));
  utilx::Context ctx;
  // The read may start before or after the removal; it has to end in an error either way.
  auto read = std::async(std::launch::async, [&] { return (*c)->RInt(ctx, 127, "Unsigned16", 0x200105); });
  ASSERT_TRUE(mock_.RemoveDrive("C0:FF:EE:00:00:02"));
  EXPECT_FALSE(read.get());
  // A later request on the same client must fail too, and Close must still succeed with the drive
  // gone.
  EXPECT_FALSE((*c)->RInt(ctx, 127, "Unsigned16", 0x200105));
  EXPECT_TRUE((*c)->Close());
}

// Firmware over the Bluetooth serial link: the text boot-loader dialogue of
// a serial line, entered from the running application, ends with the new
// application and its version.
TEST_F(BleLink, FirmwareDownloadThroughTheTextBootLoader) {
  // The probes of the running application wait out their silence.
  utilx::Settings s;
  s.BleReceiveWait = 500ms;
  utilx::ScopedSettings scoped(s);
  ASSERT_TRUE(mock_.AddSimDrive("C0:FF:EE:00:00:03", "TD3-2R8", -60, 23, {"--boot-ms", "50"}));
  auto c = NewBluetoothClient("C0:FF:EE:00:00:03");
  ASSERT_TRUE(c) << c.error().Text();
  std::string firmware;
  // Fills exactly two blocks with text. Steps of 5 modulo 16 give "05af4..." and pass through all
  // sixteen digits before repeating.
  for (size_t i = 0; i < 2 * handler::kFirmwareBlock; ++i) firmware.push_back("0123456789abcdef"[(i * 5) % 16]);
  std::vector<std::string> steps;
  std::string failure;
  const utilx::Error err = (*c)->Brush(utilx::Context(), 127, {"TNV-S1", firmware, 0, 0},
                                       [&](std::string_view step, const handler::BrushData&, const utilx::Error& e) {
                                         // Merges only neighbouring repeats, so a step that was
                                         // entered again later would still show up twice.
                                         if (steps.empty() || steps.back() != step) steps.emplace_back(step);
                                         if (e) failure = e.Text();
                                       });
  ASSERT_FALSE(err) << err.Text() << " at " << (steps.empty() ? "" : steps.back());
  EXPECT_EQ(failure, "");
  EXPECT_THAT(steps, ::testing::ElementsAre("brush_connect", "brush_handshake", "brush_match_firmware",
                                            "brush_erase_eeprom", "brush_write_eeprom", "brush_end"));
  std::optional<std::string> version;
  // The new application may not answer at once. Up to 40 tries with 50 ms pauses give it at least
  // two seconds.
  for (int i = 0; i < 40 && !version; ++i) {
    if (auto v = (*c)->RTxt(utilx::Context(), 127, 0x100A00)) version = *v;
    else std::this_thread::sleep_for(50ms);
  }
  // Comparing optionals lets a version that never came fail the test without being dereferenced.
  EXPECT_EQ(version, std::optional<std::string>("1.12.0.3"));
  EXPECT_TRUE((*c)->Close());
}

}  // namespace
}  // namespace serialx
