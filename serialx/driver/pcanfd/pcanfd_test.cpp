// The PCAN-FD driver through the real binding over the stand-in library and
// the simulated bus, and over a scripted library where the bus cannot show
// a case (a receive wait that keeps failing, the order of closing).
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/pcanfd/pcanfd.h"
#include "serialx/driver/pcanfd/timing.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/log_capture.h"
#include "utilx/chan.h"
#include "utilx/testing/matchers.h"

namespace serialx::driver::pcanfd {
namespace {

using namespace std::chrono_literals;
using can::ErrInvalidID;
using can::ErrNoAcknowledge;
using can::testing::FreshBus;
using can::testing::LoadPCanFD;
using can::testing::StandIn;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// Number of the adapter channel; kKey below names the same channel on the simulated bus, so the
// two must be changed together.
constexpr TPCANHandle kUSB1 = 0x51;
const char* kKey = "pcan/0x51";

// Sample points are left at 0 and BitrateFD empty, so the timing is calculated from the two rates.
// Client 1 matters to the tests below: it makes requests leave on 0x600 + 1 = 0x601.
Config cfg(int nominal = 1000000, int data = 5000000, int client = 1) {
  return {
      .Channel = kUSB1, .ClientID = client, .NominalBaud = nominal, .DataBaud = data, .BitrateFD = {}, .Timeout = {}};
}

// Gives null when the library does not load or the driver does not open, so callers assert on the
// pointer before using it. A clock passed in the options is borrowed and has to outlive the
// driver, which is why the tests declare it first.
std::shared_ptr<Driver> open(const Config& c = cfg(), Driver::Options o = {}) {
  auto lib = LoadPCanFD();
  if (!lib) return nullptr;
  auto d = NewDriverWith(lib, c, o);
  return d ? *d : nullptr;
}

// The length is in bytes, not a length code, and has to be one that CAN FD can carry, such as 12
// or 32.
fakecan::Frame fdFrame(uint32_t id, int len, uint8_t fill = 0x5A) {
  fakecan::Frame f;
  f.id = id;
  f.len = static_cast<uint8_t>(len);
  f.fd = f.brs = true;
  std::fill(f.data, f.data + len, fill);
  return f;
}

// RTLD_NOLOAD yields a handle just when the library is already in the process, so the counter is
// that of the copy in use and not of a fresh one. A missing library or symbol gives -1, which also
// fails the comparison with 0.
int foreignCloses() {
  void* h = ::dlopen(StandIn("libpcanbasic.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return -1;
  auto fn = reinterpret_cast<int (*)()>(::dlsym(h, "FAKECAN_ForeignCloses"));
  const int n = fn ? fn() : -1;
  ::dlclose(h);
  return n;
}

TEST(PCanFDDriver, OpensTheChannelAtBothRates) {
  FreshBus bus;
  auto d = open(cfg(500000, 2000000));
  ASSERT_TRUE(d);
  EXPECT_EQ(fakecan::Bitrate(kKey), 500000);
  EXPECT_EQ(fakecan::DataBitrate(kKey), 2000000);
  EXPECT_TRUE(d->IsFD());
  EXPECT_THAT(d->GetBaud(), HasValue(500000));
  EXPECT_THAT(d->Close(), IsOk());
  EXPECT_FALSE(fakecan::Attached(kKey));
  EXPECT_EQ(foreignCloses(), 0) << "the library's receive descriptor was closed by the program";

  // A timing text is handed over as it is.
  auto lib = LoadPCanFD();
  // No timing exists for 3 bit/s, so opening succeeds just because the text replaces the
  // calculation. The text itself gives 80 MHz / (2 * (1 + 63 + 16)) = 500000 and 80 MHz / (2 * (1
  // + 11 + 4)) = 2500000.
  Config given = cfg(3, 3);
  given.BitrateFD =
      "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=2,data_tseg1=11,data_tseg2=4,"
      "data_sjw=4";
  auto d2 = NewDriverWith(lib, given);
  ASSERT_THAT(d2, IsOk());
  EXPECT_EQ(fakecan::Bitrate(kKey), 500000);
  EXPECT_EQ(fakecan::DataBitrate(kKey), 2500000);
  EXPECT_THAT((*d2)->Close(), IsOk());

  // 80 MHz is no multiple of 3 Mbit/s, so the data phase has no timing and opening has to fail.
  EXPECT_THAT(NewDriverWith(lib, cfg(1000000, 3000000)).has_value(), false);
}

TEST(PCanFDDriver, WritesCodeTheirLengthAndLeaveOnTheClientId) {
  FreshBus bus;
  auto d = open();
  ASSERT_TRUE(d);
  struct Case {
    size_t n;
    uint8_t sentLen;  // the bytes on the bus, by the length code
  };
  // The result of Write is the count handed in, not the count on the bus: 9 bytes return 9 though
  // 12 are sent, and 65 return 65 though the frame ends at 64.
  const Case cases[] = {{8, 8}, {9, 12}, {13, 16}, {64, 64}, {65, 64}};
  for (const auto& c : cases) {
    Bytes data(c.n, 0x11);
    EXPECT_THAT(d->Write(7, data), HasValue(static_cast<int>(c.n)));
    auto sent = fakecan::Sent(kKey);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().id, 0x601u) << "whatever the station";
    EXPECT_EQ(sent.back().len, c.sentLen) << c.n;
    EXPECT_TRUE(sent.back().fd && sent.back().brs);
    // For 9 bytes this checks bytes 9 to 11. For 65 the start is already past the 64 bytes sent,
    // so nothing is compared.
    for (size_t i = c.n; i < sent.back().len; ++i) EXPECT_EQ(sent.back().data[i], 0) << "padding";
  }
  // WriteRaw takes its identifiers from the caller, so the client's 0x601 plays no part.
  EXPECT_THAT(d->WriteRaw(0x610, 0x590, Bytes(3, 1)), HasValue(3));
  EXPECT_EQ(fakecan::Sent(kKey).back().id, 0x610u);
  EXPECT_THAT(d->Close(), IsOk());
}

TEST(PCanFDDriver, ReceiveTakesOnlyTheAwaitedReply) {
  FreshBus bus;
  auto d = open();
  ASSERT_TRUE(d);
  ASSERT_THAT(d->SetReadTimeout(2s), IsOk());
  // Write comes before the injected frames because it sets which reply is awaited: station 5
  // answers on 0x580 + 5 = 0x585.
  ASSERT_THAT(d->Write(5, Bytes{5, 0x11, 1, 0, 0, 0x10}), IsOk());
  fakecan::Inject(kKey, fdFrame(0x586, 8, 1));  // another station
  auto echo = fdFrame(0x585, 8, 2);
  echo.echo = true;
  fakecan::Inject(kKey, echo);
  fakecan::Inject(kKey, fdFrame(0x585, 32, 3));  // DLC 13
  fakecan::Inject(kKey, fdFrame(0x585, 12, 4));  // a second reply: not queued
  auto r = d->Receive(5);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->size(), 32u);
  EXPECT_EQ((*r)[0], 3);
  // Nothing is awaited any more, so the time-out is cut from 2 s to 50 ms. Had the 12-byte frame
  // been queued, this Receive would return it.
  ASSERT_THAT(d->SetReadTimeout(50ms), IsOk());
  EXPECT_THAT(d->Receive(5), IsErr(ErrNoAcknowledge));

  // After a time-out the late reply is not queued for the next exchange.
  ASSERT_THAT(d->SetReadTimeout(0ms), IsOk());
  ASSERT_THAT(d->Write(5, Bytes{1}), IsOk());
  EXPECT_THAT(d->Receive(5), IsErr(ErrNoAcknowledge)) << "300 ms by default";
  fakecan::Inject(kKey, fdFrame(0x585, 8, 5));
  ASSERT_THAT(d->SetReadTimeout(50ms), IsOk());
  EXPECT_THAT(d->Receive(5), IsErr(ErrNoAcknowledge));
  EXPECT_THAT(d->Close(), IsOk());
}

TEST(PCanFDDriver, AnotherMasterStartsTheDelays) {
  FreshBus bus;
  utilx::ManualClock clock;
  auto d = open(cfg(), {.clock = &clock});
  ASSERT_TRUE(d);
  ASSERT_THAT(d->SetReadTimeout(20ms), IsOk());
  // No drive is on the bus, so Receive gets no reply. Both results are dropped because the delay
  // is what counts here.
  auto exchange = [&] {
    (void)d->Write(5, Bytes{1});
    (void)d->Receive(5);
    return d->LastDelay();
  };
  fakecan::Inject(kKey, fdFrame(0x601, 8));  // this master's own identifier
  // Gives the receive task time to take the frame; otherwise the delay of 0 could come from a
  // frame not yet seen.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(exchange(), Duration(0ms));
  fakecan::Inject(kKey, fdFrame(0x605, 8));  // another master's request
  // The frame is taken by the receive task; wait until it has been seen.
  for (int i = 0; i < 200 && exchange() == Duration(0ms); ++i) std::this_thread::sleep_for(5ms);
  // With hardly any load the first level is kept: NextDelay turns 0 into 1 ms and stays there
  // below 22 percent.
  EXPECT_EQ(d->LastDelay(), Duration(1ms));
  // The manual clock moves by this step alone, so the foreign request ages by 2.1 s without a real
  // wait.
  clock.Advance(2100ms);
  EXPECT_EQ(exchange(), Duration(0ms)) << "2.1 s after the last foreign request";
  EXPECT_THAT(d->Close(), IsOk());
}

TEST(PCanFDDriver, RestartIsFoundByItsBootUpFrame) {
  FreshBus bus;
  utilx::ManualClock clock;
  auto d = open(cfg(), {.clock = &clock});
  ASSERT_TRUE(d);
  // The receive task takes every frame that arrives. It has to be stopped first so that the
  // injected frames are left for GetReallyNo.
  d->PauseBusLoad();
  auto echo = fdFrame(0x601, 8);
  echo.echo = true;
  fakecan::Inject(kKey, echo);
  fakecan::Frame boot;
  // A boot-up identifier is 0x700 plus the station: 0x709 is station 9. The echo queued before it
  // has to be skipped.
  boot.id = 0x709;
  boot.len = 1;
  fakecan::Inject(kKey, boot);
  EXPECT_THAT(d->GetReallyNo(utilx::Context()), HasValue(9));
  // 0x780 - 0x700 = 128, one above the highest station number, 127. The frame is used up by the
  // failing call, so the call after it finds none.
  boot.id = 0x780;
  fakecan::Inject(kKey, boot);
  EXPECT_THAT(d->GetReallyNo(utilx::Context()), IsErr(ErrInvalidID));
  EXPECT_THAT(d->GetReallyNo(utilx::Context()), IsErr(ErrNoAcknowledge));
  EXPECT_THAT(d->Close(), IsOk());
}

// A library whose calls are scripted and recorded.
class ScriptLib : public Lib {
 public:
  // Runs on the receive task without a lock, so a test has to replace it before it opens the
  // driver. The default plays an idle bus.
  std::function<utilx::Status()> wait = [] { return utilx::Fail(ErrReceiveEventTimeout); };
  // The counters are atomic because the receive task and the closing thread write them while the
  // test reads them.
  std::atomic<int> waits{0};
  std::atomic<int> waitsAfterUninit{0};
  std::atomic<bool> uninitialized{false};

  std::string ErrorText(TPCANStatus) override { return "text"; }
  utilx::Status InitializeFD(TPCANHandle, const std::string&) override { return utilx::Ok(); }
  utilx::Status Uninitialize(TPCANHandle) override {
    uninitialized = true;
    return utilx::Ok();
  }
  // An empty optional means that no frame is waiting.
  utilx::Result<std::optional<FrameFD>> ReadFD(TPCANHandle) override { return std::optional<FrameFD>(); }
  utilx::Status WriteFD(TPCANHandle, const TPCANMsgFD&) override { return utilx::Ok(); }
  utilx::Status Reset(TPCANHandle) override { return utilx::Ok(); }
  utilx::Status SetValue(TPCANHandle, TPCANParameter, uint32_t) override { return utilx::Ok(); }
  // An invented descriptor; WaitReceiveEvent below ignores its value.
  utilx::Result<ReceiveEvent> CreateReceiveEvent(TPCANHandle) override { return 42; }
  utilx::Status WaitReceiveEvent(ReceiveEvent, Duration limit) override {
    ++waits;
    // Catches a wait that begins after the channel was given up, which is the order Close must
    // prevent.
    if (uninitialized) ++waitsAfterUninit;
    auto st = wait();
    // A time-out takes up to 2 ms, as a real wait takes time. Other errors return at once, so that
    // any pause between them is the driver's own back-off.
    if (!st && st.error() == ErrReceiveEventTimeout) std::this_thread::sleep_for(std::min<Duration>(limit, 2ms));
    return st;
  }
};

TEST(PCanFDDriver, PersistentWaitErrorIsLoggedAtABoundedRateWithBackOff) {
  serialx::testing::LogCapture logs;
  auto lib = std::make_shared<ScriptLib>();
  lib->wait = [] { return utilx::Fail(utilx::Error::New("poll failed: bad descriptor")); };
  // With an hour between warnings, one line in the log is right however many waits fail.
  auto d = NewDriverWith(lib, cfg(), {.waitLogEvery = 1h});
  ASSERT_THAT(d, IsOk());
  while (lib->waits < 8) std::this_thread::sleep_for(1ms);
  // The eighth wait follows pauses of 0.1 to 6.4 ms, 12.7 ms in all. The next pauses of 12.8, 25.6
  // and 51.2 ms take up most of this sleep.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT((*d)->Close(), IsOk());
  EXPECT_EQ(logs.Count("pcanfd receive event wait failed"), 1);
  // 100 µs doubling up to 100 ms: about a dozen waits in this time, where a
  // fixed 100 µs pause would have made a thousand.
  EXPECT_LT(lib->waits.load(), 40);
}

TEST(PCanFDDriver, CloseStopsTheReceiveTaskBeforeTheChannel) {
  auto lib = std::make_shared<ScriptLib>();
  auto d = NewDriverWith(lib, cfg());
  ASSERT_THAT(d, IsOk());
  while (lib->waits < 3) std::this_thread::sleep_for(1ms);
  // Three waits have been counted by now, so the receive task is surely running when Close begins.
  EXPECT_THAT((*d)->Close(), IsOk());
  EXPECT_TRUE(lib->uninitialized);
  // A count that stands still shows that the task has ended, and none after Uninitialize shows
  // that it ended first.
  const int after = lib->waits;
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lib->waits.load(), after);
  EXPECT_EQ(lib->waitsAfterUninit.load(), 0);
  EXPECT_THAT((*d)->Close(), IsOk()) << "closing twice";
}

}  // namespace
}  // namespace serialx::driver::pcanfd
