// The USB-CAN driver through the real binding over the stand-in library and
// the simulated bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/cxcan/baud.h"
#include "serialx/driver/cxcan/cxcan.h"
#include "serialx/handler/adapter.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::driver::cxcan {
namespace {

using namespace std::chrono_literals;
using can::testing::FrameOf;
using can::testing::FreshBus;
using can::testing::LoadCXCan;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// A read request for object 0x6040, subindex 0; the index travels low byte first, hence 0x40
// before 0x60.
const Bytes kReadControlword = {0x40, 0x40, 0x60, 0x00, 0, 0, 0, 0};

// Device type 4, index 0 is what the bus calls "usbcan/4/0"; a third number, 0 for CAN1 and 1 for
// CAN2, names the channel. The default timeout of 0 gives Write its 300 ms wait.
Config cfg(const char* port, int rate = 500000, Duration timeout = 0ms) { return {4, 0, port, rate, timeout}; }

TEST(CXCanBaudTest, Table) {
  struct Case {
    int key;
    std::optional<BaudRateConfig> want;
  };
  // Keys work in either unit: 83000 / 1000 = 83 finds the 83000 row. The exact rates 666666 and
  // 83333 are no keys, because lookup neither rounds nor picks the nearest rate.
  const Case cases[] = {
      {1000000, BaudRateConfig{0x00, 0x14}},
      {1000, BaudRateConfig{0x00, 0x14}},
      {500000, BaudRateConfig{0x00, 0x1C}},
      {500, BaudRateConfig{0x00, 0x1C}},
      {666000, BaudRateConfig{0x80, 0xB6}},
      {83, BaudRateConfig{0x03, 0x6F}},
      {50000, BaudRateConfig{0x09, 0x1C}},
      {10, BaudRateConfig{0x31, 0x1C}},
      {666666, std::nullopt},
      {83333, std::nullopt},
      {0, std::nullopt},
      {-500, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupBaud(c.key), c.want) << c.key;
  // 17 rates under two keys each. The kbit/s keys end at 1000 and the bit/s keys start at 10000,
  // so none overwrites another.
  EXPECT_EQ(BaudTable().size(), 34u);
}

TEST(CXCanPortTest, Channels) {
  EXPECT_THAT(GetCanId("CAN1"), HasValue(0u));
  EXPECT_THAT(GetCanId("CAN2"), HasValue(1u));
  // The match is exact: case, a trailing space and the empty string all count as a different port.
  for (const char* bad : {"can1", "CAN3", "CAN0", "", "CAN1 "})
    EXPECT_THAT(GetCanId(bad), IsErr(ErrInvalidCanPort)) << bad;
}

// The bus is declared first, so it is emptied before the library loads and again after the fixture
// has let go of the library. Loading yields null on failure, which is why the tests check lib_
// before using it.
class CXCanTest : public ::testing::Test {
 protected:
  FreshBus bus_;
  std::shared_ptr<CXCanLib> lib_ = LoadCXCan();
};

TEST_F(CXCanTest, ReadsAndWritesThroughTheAdapter) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 3, .bitrate = 500000});
  auto d = NewDriverWith(lib_, cfg("CAN1", 500));  // kbit/s key opens at the same timing
  ASSERT_THAT(d, IsOk());
  auto a = handler::NewAdapter(*d);
  EXPECT_THAT(a->WInt(utilx::Context(), 3, "Unsigned16", 0x604000, 0x1234), HasValue(0x1234));
  EXPECT_THAT(a->RInt(utilx::Context(), 3, "Unsigned16", 0x604000), HasValue(0x1234));
  EXPECT_THAT(a->RTxt(utilx::Context(), 3, 0x100800), HasValue("TD3-2R8"));
  // The rate was given as 500, yet the channel runs at 500000 bit/s, since both keys hold the same
  // register pair.
  EXPECT_EQ(fakecan::Bitrate("usbcan/4/0/0"), 500000);
  EXPECT_THAT((*d)->Close(), IsOk());
  EXPECT_FALSE(fakecan::Attached("usbcan/4/0"));
}

// The rate is looked up before the device is touched, so the attach count stays 0 and the same
// binding can still open with a valid rate.
TEST_F(CXCanTest, UnknownRateOpensNothing) {
  ASSERT_TRUE(lib_);
  EXPECT_THAT(NewDriverWith(lib_, cfg("CAN1", 666666)), IsErr(can::ErrUnknownBaudRate));
  EXPECT_EQ(fakecan::AttachCount("usbcan/4/0"), 0);
  EXPECT_THAT(NewDriverWith(lib_, cfg("CAN1", 500000)), IsOk());
}

TEST_F(CXCanTest, FailureAfterOpeningClosesTheDevice) {
  ASSERT_TRUE(lib_);
  // Channel 1 is refused although the driver asks for CAN1, which is channel 0. Opening starts
  // both channels, so either one failing fails the whole opening and must release the device.
  fakecan::RefuseAttach("usbcan/4/0/1");
  EXPECT_THAT(NewDriverWith(lib_, cfg("CAN1")), IsErr(can::ErrFailedToStartChannel));
  EXPECT_FALSE(fakecan::Attached("usbcan/4/0"));
  EXPECT_FALSE(lib_->DeviceOpen());
  // The next attempt finds a closed device and opens it.
  EXPECT_THAT(NewDriverWith(lib_, cfg("CAN1")), IsOk());
}

// Two threads race to open the same device through one binding. The loser must find it open and
// reuse it, so the device is attached once and both drivers work.
TEST_F(CXCanTest, BothChannelsShareOneOpening) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 2, .bitrate = 250000});
  std::shared_ptr<DriverProto> d1, d2;
  std::jthread t1([&] { d1 = NewDriverWith(lib_, cfg("CAN1", 250000)).value_or(nullptr); });
  std::jthread t2([&] { d2 = NewDriverWith(lib_, cfg("CAN2", 250000)).value_or(nullptr); });
  // Joining first makes the threads' writes to d1 and d2 visible here.
  t1.join();
  t2.join();
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(fakecan::AttachCount("usbcan/4/0"), 1);
  // A later driver at another rate keeps the channels' rate.
  ASSERT_THAT(NewDriverWith(lib_, cfg("CAN1", 1000000)), IsOk());
  // Asking for 1000000 succeeded but changed nothing: the rate belongs to the first opening, not
  // to the driver.
  EXPECT_EQ(fakecan::Bitrate("usbcan/4/0/1"), 250000);
  for (auto& d : {d1, d2}) {
    auto a = handler::NewAdapter(d);
    EXPECT_THAT(a->RInt(utilx::Context(), 2, "Unsigned16", 0x604100), HasValue(0x0237));
  }
}

// Closing through CAN1 takes the device from CAN2 as well, while CAN2 is in the middle of its
// exchanges. The 20 ms timeout keeps retries off, so the writer stops at the first receive error
// instead of polling on.
TEST_F(CXCanTest, CloseOfOneChannelFailsTheOthersWritesCleanly) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 2, .bitrate = 500000});
  auto d1 = NewDriverWith(lib_, cfg("CAN1", 500000, 20ms));
  auto d2 = NewDriverWith(lib_, cfg("CAN2", 500000, 20ms));
  ASSERT_TRUE(d1 && d2);
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0};
  utilx::Error last;
  std::jthread writer([&] {
    while (!stop) {
      auto n = (*d2)->Write(2, kReadControlword);
      if (n) {
        ++ok;
        (void)(*d2)->Receive(2);
        continue;
      }
      // Needs no lock, as the main thread reads it only after joining the writer.
      last = n.error();
      return;
    }
  });
  while (ok < 3) std::this_thread::sleep_for(1ms);
  EXPECT_THAT((*d1)->Close(), IsOk());
  writer.join();
  stop = true;
  // Which error appears depends on where the close lands: before the request is sent, or while its
  // reply is awaited.
  EXPECT_TRUE(utilx::Is(last, can::ErrFailedToTransmitData) || utilx::Is(last, can::ErrFailedToReceiveData))
      << last.Text();
}

TEST_F(CXCanTest, ReceiveErrorIsNeverAFrame) {
  ASSERT_TRUE(lib_);
  // The stand-in leaves a record for station 1's reply in the buffer when it
  // answers an error; without a retry the error ends the write.
  fakecan::AddDrive({.station = 1, .bitrate = 500000});
  auto d = NewDriverWith(lib_, cfg("CAN1", 500000, 20ms));
  ASSERT_THAT(d, IsOk());
  // With the drive silent, the leftover record is the only thing that could pass for a reply;
  // taking it would make Write return 8.
  fakecan::SetSilent(1, true);
  fakecan::InjectBusErrors("usbcan/4/0/0", 1);
  EXPECT_THAT((*d)->Write(1, kReadControlword), IsErr(can::ErrFailedToReceiveData));
}

TEST_F(CXCanTest, RecoversFromReceiveErrorsWithALongTimeout) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 1, .bitrate = 500000});
  auto d = NewDriverWith(lib_, cfg("CAN1", 500000, 300ms));
  ASSERT_THAT(d, IsOk());
  EXPECT_TRUE(lib_->NeedRetryOnBusError());
  // Each error costs a 10 ms pause, so three use up about 30 ms of the 300 ms and the reply is
  // still found.
  fakecan::InjectBusErrors("usbcan/4/0/0", 3);
  EXPECT_THAT((*d)->Write(1, kReadControlword), HasValue(8));
  EXPECT_THAT((*d)->Receive(1), HasValue(::testing::ElementsAre(0x4B, 0x40, 0x60, 0, 0, 0, 0, 0)));
}

// The retry setting sits in the shared binding, not in a driver, so the latest opening decides for
// both channels. The limit lies between 20 ms, off, and 21 ms, on.
TEST_F(CXCanTest, RetryFollowsTheNewestTimeout) {
  ASSERT_TRUE(lib_);
  ASSERT_THAT(NewDriverWith(lib_, cfg("CAN1", 500000, 21ms)), IsOk());
  EXPECT_TRUE(lib_->NeedRetryOnBusError());
  ASSERT_THAT(NewDriverWith(lib_, cfg("CAN2", 500000, 20ms)), IsOk());
  EXPECT_FALSE(lib_->NeedRetryOnBusError());
  // 0 is the 300 ms default.
  ASSERT_THAT(NewDriverWith(lib_, cfg("CAN2", 500000, 0ms)), IsOk());
  EXPECT_TRUE(lib_->NeedRetryOnBusError());
}

TEST_F(CXCanTest, WriteRules) {
  ASSERT_TRUE(lib_);
  fakecan::AddDrive({.station = 5, .bitrate = 500000});
  struct Case {
    const char* name;
    const char* port;
    Bytes frame;
    std::optional<uint32_t> before;  // a frame on the bus ahead of the reply
    // The reply's length on success, else the error's text.
    std::variant<int, const char*> want;
  };
  const Case cases[] = {
      {"reply", "CAN1", kReadControlword, std::nullopt, 8},
      {"another station's frame is skipped", "CAN1", kReadControlword, 0x586u, 8},
      {"seven bytes", "CAN1", Bytes(7, 0), std::nullopt, "invalid data length"},
      {"nine bytes", "CAN1", Bytes(9, 0), std::nullopt, "invalid data length"},
      {"lower-case port", "can1", kReadControlword, std::nullopt, "invalid can port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lower-case port still opens, because the name is first looked at in Write.
    auto d = NewDriverWith(lib_, cfg(c.port));
    ASSERT_THAT(d, IsOk());
    const size_t sentBefore = fakecan::Sent("usbcan/4/0/0").size();
    // Injected before Write, so it is read ahead of the drive's reply and has to be skipped: 0x586
    // belongs to station 6, not 5.
    if (c.before) fakecan::Inject("usbcan/4/0/0", FrameOf(*c.before, {1, 2, 3, 4, 5, 6, 7, 8}));
    auto got = (*d)->Write(5, c.frame);
    if (auto* n = std::get_if<int>(&c.want)) {
      EXPECT_THAT(got, HasValue(*n));
      EXPECT_THAT((*d)->Receive(5), HasValue(::testing::SizeIs(8)));
    } else {
      EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
      // Refused requests must fail before anything reaches the bus.
      EXPECT_EQ(fakecan::Sent("usbcan/4/0/0").size(), sentBefore);
    }
  }
}

// No drive is on the bus; the injected frame alone answers. Write matches by identifier only, so a
// frame that was waiting before the request counts, and its 4 bytes are not padded to 8. The
// second Receive finds the queue empty.
TEST_F(CXCanTest, ShortReplyKeepsItsLength) {
  ASSERT_TRUE(lib_);
  auto d = NewDriverWith(lib_, cfg("CAN1"));
  ASSERT_THAT(d, IsOk());
  fakecan::Inject("usbcan/4/0/0", FrameOf(0x585, {0x60, 0x40, 0x60, 0x00}));
  EXPECT_THAT((*d)->Write(5, kReadControlword), HasValue(4));
  EXPECT_THAT((*d)->Receive(5), HasValue(::testing::SizeIs(4)));
  EXPECT_THAT((*d)->Receive(5), IsErr(can::ErrNoAcknowledge));
}

TEST_F(CXCanTest, GetReallyNo) {
  ASSERT_TRUE(lib_);
  struct Case {
    std::optional<uint32_t> heard;
    std::variant<int, const char*> want;
  };
  // Stations run from 0x700 - 0x700 = 0 to 0x77E - 0x700 = 126; 0x77F would be 127 and is refused.
  // The cases share one driver, and each frame is consumed by its own case, so the last one hears
  // nothing.
  const Case cases[] = {{0x705, 5},
                        {0x700, 0},
                        {0x77E, 126},
                        {0x77F, "invalid id"},
                        {0x585, "invalid id"},
                        {std::nullopt, "no acknowledge from device"}};
  auto d = NewDriverWith(lib_, cfg("CAN2"));
  ASSERT_THAT(d, IsOk());
  auto* rn = As<GetReallyNoProto>(d->get());
  ASSERT_TRUE(rn);
  for (const auto& c : cases) {
    // Goes to channel 1 because the driver is on CAN2. The payload does not matter, only the
    // identifier is read.
    if (c.heard) fakecan::Inject("usbcan/4/0/1", FrameOf(*c.heard));
    auto got = rn->GetReallyNo(utilx::Context());
    if (auto* n = std::get_if<int>(&c.want)) EXPECT_THAT(got, HasValue(*n));
    else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
  }
  // An unknown port opens without complaint and fails at its first use.
  auto bad = NewDriverWith(lib_, cfg("CAN3"));
  ASSERT_THAT(bad, IsOk());
  EXPECT_THAT(As<GetReallyNoProto>(bad->get())->GetReallyNo(utilx::Context()), IsErr(ErrInvalidCanPort));
}

TEST_F(CXCanTest, RestartFindsTheDriveByItsBootUpFrame) {
  ASSERT_TRUE(lib_);
  // After the restart the drive reports as 0x709, which gives station 9.
  fakecan::AddDrive({.station = 3, .bitrate = 125000, .stationAfterRestart = 9, .bootMs = 100});
  auto d = NewDriverWith(lib_, cfg("CAN1", 125000));
  ASSERT_THAT(d, IsOk());
  utilx::Settings s = utilx::GetSettings();
  s.RestartSettle = 400ms;  // past the boot time, so the frame is waiting
  utilx::ScopedSettings scoped(s);
  auto a = handler::NewAdapter(*d);
  auto r = a->Restart(utilx::Context(), 3, "Unsigned16");
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Station, 9);
  // Reading at the new station shows that the adapter's answer was the drive's real number.
  EXPECT_THAT(a->RInt(utilx::Context(), 9, "Unsigned16", 0x604100), HasValue(0x0237));
}

TEST(CXCanLoadTest, MissingSymbols) {
  FreshBus bus;
  // Without VCI_CloseDevice the library is refused.
  auto noClose = CXCanLib::Load({can::testing::StandIn("libcontrolcan_noclose.so"), nullptr, {}});
  EXPECT_THAT(noClose, IsErr(can::ErrFailedToLoadLibrary));
  // Without VCI_Receive it loads, and a reply can never be read.
  auto noReceive = LoadCXCan("libcontrolcan_noreceive.so");
  ASSERT_TRUE(noReceive);
  fakecan::AddDrive({.station = 1, .bitrate = 500000});
  auto d = NewDriverWith(noReceive, cfg("CAN1", 500000, 30ms));
  ASSERT_THAT(d, IsOk());
  // The request goes out but nothing can come in, so Write uses up its 30 ms and reports a silent
  // drive.
  EXPECT_THAT((*d)->Write(1, kReadControlword), IsErr(can::ErrNoAcknowledge));
}

TEST(CXCanListTest, Ports) {
  using util::device::Device;
  using util::device::FakeLister;
  // Another kind of CAN adapter does not count as this one.
  FakeLister none({{"PCAN-USB", "PEAK-System Technik GmbH", "peak_usb"}});
  EXPECT_TRUE(ListCOMs(none).empty());
  // A single match, even with an empty service name, offers both ports.
  FakeLister one({{"USBCAN-II", "maker", ""}});
  EXPECT_EQ(ListCOMs(one), (std::map<std::string, std::string>{{"CAN1", "CAN1"}, {"CAN2", "CAN2"}}));
}

}  // namespace
}  // namespace serialx::driver::cxcan
