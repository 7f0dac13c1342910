// The PCAN driver through the real binding over the stand-in library and
// the simulated bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/pcan/pcan.h"
#include "serialx/driver/pcan/ports.h"
#include "serialx/handler/adapter.h"
#include "utilx/testing/matchers.h"

namespace serialx::driver::pcan {
namespace {

using namespace std::chrono_literals;
using can::testing::FrameOf;
using can::testing::FreshBus;
using can::testing::LoadPCan;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// Passes only for an error whose text contains part; a success fails without a note, while an
// error with other text prints that text.
MATCHER_P(ErrHas, part, std::string("fails with a text holding \"") + part + "\"") {
  if (arg.has_value()) return false;
  *result_listener << "error \"" << arg.error().Text() << "\"";
  return arg.error().Text().find(part) != std::string::npos;
}

// A CANopen read request: 0x40 asks for an upload, then comes the index 0x6041 low byte first,
// then sub-index 0. The adapter calls below write the same object as 0x604100.
const Bytes kReadStatusword = {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0};
constexpr TPCANHandle kUSB1 = 0x51;
// Must name the same channel as kUSB1, or settings and frames would go to a different channel of
// the simulated bus.
const char* kKey = "pcan/0x51";

Config cfg(int rate = 500000, Duration timeout = 0ms, TPCANHandle ch = kUSB1) { return {ch, rate, timeout}; }

// Known bit rates are translated, and other numbers pass through as timing codes as long as they
// fit 16 bits: 1000 stays 1000, while 123456 exceeds 65535 and fails.
TEST(PCanBaudTest, Normalize) {
  struct Case {
    int rate;
    std::optional<TPCANBaudrate> want;  // none: unknown baud rate
  };
  const Case cases[] = {
      {500000, 0x001C},
      {0x001C, 0x001C},
      {1000000, 0x0014},
      {250000, 0x011C},
      {125000, 0x031C},
      // Known rates come before the timing-code rule: 50000 is 50 kbit/s, not 0xC350.
      {50000, 0x091C},
      {20000, 0x181C},
      {800000, 0x0016},
      {0xFFFF, 0xFFFF},
      {1000, 1000},
      {2000000, std::nullopt},
      {123456, std::nullopt},
      {-1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = normalizeBaudrate(c.rate);
    if (c.want) EXPECT_THAT(got, HasValue(*c.want)) << c.rate;
    else EXPECT_THAT(got, IsErr(can::ErrUnknownBaudRate)) << c.rate;
  }
}

TEST(PCanPortsTest, Map) {
  EXPECT_EQ(ChannelOf("USB0"), 0x51);
  EXPECT_EQ(ChannelOf("USB1"), 0x52);
  for (const char* bad : {"USB2", "usb0", "", "CAN1"}) EXPECT_EQ(ChannelOf(bad), 0) << bad;
}

// Members are built in order, so the fresh bus is there before the library is loaded, and it goes
// away after lib_ does.
class PCanTest : public ::testing::Test {
 protected:
  FreshBus bus_;
  std::shared_ptr<PCanLib> lib_ = LoadPCan();
};

// The last case shows that a timing set by PCAN-View overrides the configured rate: 500000 is
// asked for, 0x011C is active, and the channel runs at 250000.
TEST_F(PCanTest, ChannelTimings) {
  ASSERT_TRUE(lib_);
  struct Case {
    const char* name;
    int rate;
    uint16_t viewer;  // PCAN-View's timing, 0: none
    int want;         // the channel's bit rate on the bus
  };
  const Case cases[] = {
      {"bit/s", 500000, 0, 500000},
      {"timing code", 0x001C, 0, 500000},
      {"50 kbit/s", 50000, 0, 50000},
      {"PCAN-View's rate wins", 500000, 0x011C, 250000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakecan::SetViewer(kKey, c.viewer);
    auto d = NewDriverWith(lib_, cfg(c.rate));
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(fakecan::Bitrate(kKey), c.want);
    // The next round opens the same channel again, so this one must be given back.
    EXPECT_THAT((*d)->Close(), IsOk());
    fakecan::SetViewer(kKey, 0);
  }
}

TEST_F(PCanTest, ReadsAndWritesThroughTheAdapter) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 4, .bitrate = 1000000});
  auto d = NewDriverWith(lib_, cfg(1000000));
  ASSERT_THAT(d, IsOk());
  auto a = handler::NewAdapter(*d);
  EXPECT_THAT(a->RInt(utilx::Context(), 4, "Unsigned16", 0x604100), HasValue(0x0237));
  EXPECT_THAT(a->WInt(utilx::Context(), 4, "Unsigned16", 0x201001, 321), HasValue(321));
  // Looks into the simulated drive itself, so the write is proved by more than the value WInt
  // returns.
  EXPECT_EQ(fakecan::GetObject(4, 0x201001), 321);
  EXPECT_THAT(a->RTxt(utilx::Context(), 4, 0x100800), HasValue("TD3-2R8"));
}

// The drive runs at 250 kbit/s and the channel at 500 kbit/s, so no reply comes and the 30 ms
// limit ends the wait.
TEST_F(PCanTest, DriveAtAnotherRateIsNotHeard) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 4, .bitrate = 250000});
  auto d = NewDriverWith(lib_, cfg(500000, 30ms));
  ASSERT_THAT(d, IsOk());
  EXPECT_THAT((*d)->Write(4, kReadStatusword), IsErr(can::ErrNoAcknowledge));
}

TEST_F(PCanTest, WriteRules) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 5, .bitrate = 500000});
  // The reply comes after the bus error and the reset it causes.
  fakecan::DelayReplies(5, 20);
  struct Case {
    const char* name;
    Duration timeout;
    std::optional<uint32_t> before;  // a frame ahead of the reply
    int busErrors;
    Bytes frame;
    std::variant<int, const char*> want;
  };
  // Station 5 answers as 0x580 + 5 = 0x585, so 0x586 belongs to station 6 and ends the write as an
  // invalid id. The inputs of the two bus error cases differ only in the time-out: 20 ms leaves no
  // room for a retry, 300 ms does.
  const Case cases[] = {
      {"reply", 0ms, std::nullopt, 0, kReadStatusword, 8},
      {"another station's frame ends the write", 0ms, 0x586u, 0, kReadStatusword, "invalid id"},
      {"short frame", 0ms, std::nullopt, 0, Bytes(7, 0), "invalid data length"},
      {"bus error without retry", 20ms, std::nullopt, 1, kReadStatusword,
       "CAN_Read failed: Bus error: an error counter reached the 'heavy' limit"},
      {"bus error recovered", 300ms, std::nullopt, 1, kReadStatusword, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = NewDriverWith(lib_, cfg(500000, c.timeout));
    ASSERT_THAT(d, IsOk());
    if (c.before) fakecan::Inject(kKey, FrameOf(*c.before, {1, 2, 3, 4, 5, 6, 7, 8}));
    fakecan::InjectBusErrors(kKey, c.busErrors);
    auto got = (*d)->Write(5, c.frame);
    if (auto* n = std::get_if<int>(&c.want)) EXPECT_THAT(got, HasValue(*n));
    else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
    EXPECT_THAT((*d)->Close(), IsOk());
  }
}

// No drive is on the bus; the injected frame plays the reply. It carries four bytes, yet Receive
// must hand out eight.
TEST_F(PCanTest, ShortReplyComesAsEightBytes) {
  ASSERT_TRUE(lib_);
  auto d = NewDriverWith(lib_, cfg());
  ASSERT_THAT(d, IsOk());
  fakecan::Inject(kKey, FrameOf(0x585, {0x60, 0x40, 0x60, 0x00}));
  EXPECT_THAT((*d)->Write(5, kReadStatusword), HasValue(8));
  EXPECT_THAT((*d)->Receive(5), HasValue(::testing::SizeIs(8)));
}

// Close does not remember that it ran: the second call reaches the library and fails, while Drain
// stays Ok on the closed channel.
TEST_F(PCanTest, ClosedChannelFailsCleanly) {
  ASSERT_TRUE(lib_);
  auto d = NewDriverWith(lib_, cfg());
  ASSERT_THAT(d, IsOk());
  ASSERT_THAT((*d)->Close(), IsOk());
  EXPECT_THAT((*d)->Write(5, kReadStatusword), ErrHas(("CAN_Write failed: A PCAN Channel has not been initialized")));
  EXPECT_THAT((*d)->Close(), ErrHas(("CAN_Uninitialize failed")));
  EXPECT_THAT((*d)->Drain(), IsOk());
}

TEST_F(PCanTest, GetReallyNo) {
  ASSERT_TRUE(lib_);
  struct Case {
    std::optional<uint32_t> heard;
    std::variant<int, const char*> want;
  };
  // The station is the id less 0x700: 0x70A gives 10 and 0x77E gives 126. 0x581 is no start-up id,
  // and with nothing heard the attempts run out.
  const Case cases[] = {{0x70A, 10}, {0x77E, 126}, {0x581, "invalid id"}, {std::nullopt, "no acknowledge from device"}};
  // Replaces the 2 s default gap, which the silent case would otherwise wait out between attempts.
  auto d = NewDriverWith(lib_, cfg(), {.reallyNoGap = 5ms});
  ASSERT_THAT(d, IsOk());
  for (const auto& c : cases) {
    if (c.heard) fakecan::Inject(kKey, FrameOf(*c.heard));
    auto got = As<GetReallyNoProto>(d->get())->GetReallyNo(utilx::Context());
    if (auto* n = std::get_if<int>(&c.want)) EXPECT_THAT(got, HasValue(*n));
    else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
  }
}

// CAN_Write is required, so loading fails without it; CAN_GetValue is optional.
TEST(PCanLoadTest, MissingSymbols) {
  FreshBus bus;
  EXPECT_THAT(PCanLib::Load({can::testing::StandIn("libpcanbasic_nowrite.so"), nullptr, {}}),
              ErrHas(("init_pcan_dll failed for path")));
  // Without CAN_GetValue the channel opens at the configured rate.
  auto lib = LoadPCan("libpcanbasic_nogetvalue.so");
  ASSERT_TRUE(lib);
  fakecan::SetViewer(kKey, 0x011C);
  auto d = NewDriverWith(lib, cfg(0x011C));
  ASSERT_THAT(d, IsOk());
  EXPECT_EQ(fakecan::Bitrate(kKey), 250000);
}

// Three of the four devices count, including the one without a name, so the entry "peak_usb" is
// enough to be listed. Numbers run on over the skipped device: the third one becomes USB1.
TEST(PCanListTest, OnePortPerAdapter) {
  util::device::FakeLister three({{"PCAN-USB", "PEAK", "peak_usb"},
                                  {"USBCAN-II", "maker", ""},
                                  {"PCAN-USB FD", "PEAK", "peak_usb"},
                                  {"", "", "peak_usb"}});
  EXPECT_EQ(ListCOMs(three),
            (std::map<std::string, std::string>{{"USB0", "USB0"}, {"USB1", "USB1"}, {"USB2", "USB2"}}));
  util::device::FakeLister none({});
  EXPECT_TRUE(ListCOMs(none).empty());
}

}  // namespace
}  // namespace serialx::driver::pcan
