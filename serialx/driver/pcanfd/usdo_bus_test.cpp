// Universal object access end to end: the adapter over the PCAN-FD driver,
// the stand-in library and simulated CAN FD drives; and the driver's
// monitor under calls from several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/pcanfd/pcanfd.h"
#include "serialx/handler/adapter.h"
#include "utilx/chan.h"
#include "utilx/testing/matchers.h"

namespace serialx::driver::pcanfd {
namespace {

using namespace std::chrono_literals;
using can::testing::FreshBus;
using can::testing::LoadPCanFD;
using types::BulkReadItem;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

constexpr TPCANHandle kUSB1 = 0x51;
// The simulated bus finds the channel by this name, so it has to match kUSB1.
const char* kKey = "pcan/0x51";
const utilx::Context kCtx;

// Gives null when the library or the channel does not open; the tests assert on it first.
std::shared_ptr<Driver> open(int nominal, int data, int client = 1) {
  auto lib = LoadPCanFD();
  if (!lib) return nullptr;
  auto d = NewDriverWith(
      lib,
      {.Channel = kUSB1, .ClientID = client, .NominalBaud = nominal, .DataBaud = data, .BitrateFD = {}, .Timeout = {}});
  return d ? *d : nullptr;
}

TEST(USDOOnTheBus, ObjectsAtSeveralRates) {
  struct Rates {
    int nominal, data;
  };
  for (const Rates r : {Rates{1000000, 5000000}, Rates{500000, 2000000}, Rates{250000, 1000000}}) {
    SCOPED_TRACE(std::to_string(r.nominal) + "/" + std::to_string(r.data));
    // Each pair of rates gets a new bus and a drive set to the same rates, so nothing written in
    // one round is left for the next.
    FreshBus bus;
    // A slow drive: the reset after each write drops a reply that comes
    // before it, and a loaded machine can delay that reset for milliseconds.
    fakecan::AddDrive({.station = 3, .bitrate = r.nominal, .dataBitrate = r.data, .answerUs = 5000});
    // Client 2 instead of the default 1, so that an identifier fixed to client 1 would be noticed.
    auto d = open(r.nominal, r.data, 2);
    ASSERT_TRUE(d);
    handler::Adapter a(d);
    EXPECT_TRUE(a.IsFD());
    EXPECT_EQ(a.GetClientID(), 2);
    // The last two hex digits of an address are the sub-index: 0x604100 is object 0x6041,
    // sub-index 0.
    EXPECT_THAT(a.RInt(kCtx, 3, "Unsigned16", 0x604100), HasValue(0x0237));
    EXPECT_THAT(a.RInt(kCtx, 3, "Integer16", 0x607800), HasValue(-42));
    EXPECT_THAT(a.WInt(kCtx, 3, "Integer8", 0x200101, -7), HasValue(-7));
    // Looks into the simulated drive itself, so the write is proved without relying on the
    // adapter's answer.
    EXPECT_EQ(fakecan::GetObject(3, 0x200101), std::optional<int64_t>(-7));
    // The highest bit is set, so a signed conversion on the way would bring back -2 instead of
    // 4294967294.
    EXPECT_THAT(a.WInt(kCtx, 3, "Unsigned32", 0x200106, 0xFFFFFFFE), IsOk());
    EXPECT_THAT(a.RInt(kCtx, 3, "Unsigned32", 0x200106), HasValue(0xFFFFFFFE));
    // A refusal has to reach the caller with the drive's own abort code: a value out of range, an
    // object that cannot be read, and one that does not exist.
    EXPECT_THAT(a.WInt(kCtx, 3, "Integer8", 0x200201, 101), ErrText("0x06090030"));
    EXPECT_THAT(a.RInt(kCtx, 3, "Unsigned16", 0x200301), ErrText("0x06010001"));
    EXPECT_THAT(a.RInt(kCtx, 3, "Unsigned16", 0x999900), ErrText("0x06020000"));

    EXPECT_THAT(a.WTxt(kCtx, 3, 0x2F0002, "hello, CAN FD"), IsOk());
    EXPECT_THAT(a.RTxt(kCtx, 3, 0x2F0002), HasValue(std::string("hello, CAN FD")));
    EXPECT_THAT(a.WTxt(kCtx, 3, 0x2F0002, std::string(57, 'x')), IsErr(handler::ErrInvalidDataLength));
    EXPECT_THAT(a.RTxt(kCtx, 3, 0x2F0002), HasValue(std::string("hello, CAN FD"))) << "the long write sent nothing";
    auto ramp = a.RBTxt(kCtx, 3, 0x2FE000);  // 100 bytes: one full segment and a last one
    ASSERT_THAT(ramp, IsOk());
    ASSERT_EQ(ramp->size(), 100u);
    EXPECT_THAT(a.GetChunkSize(kCtx, 3, 0x2FE000), HasValue(100u));

    auto bulk = a.RInts(kCtx, 3, {{0x604100, "Unsigned16"}, {0x999900, "Unsigned16"}, {0x606300, "Integer32"}});
    // The entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(bulk.size(), 3u);
    EXPECT_EQ(bulk[0].Value, 0x0237);
    EXPECT_FALSE(bulk[0].Error);
    // The failed item keeps its place in the request's order and leaves its neighbours intact. Its
    // code is the short one of a bulk reply, not the abort code a single read of the same object
    // gives.
    EXPECT_EQ(bulk[1].Error.Text(), "0x00000002");
    EXPECT_EQ(bulk[2].Value, -12345);
    std::vector<BulkReadItem> fifteen;
    // The sub-indexes run from 1 to 6 and start again, so the request also holds the same object
    // more than once.
    for (int i = 0; i < 15; ++i) fifteen.push_back({0x200100u + static_cast<uint32_t>(1 + i % 6), "Unsigned8"});
    auto full = a.RInts(kCtx, 3, fifteen);
    ASSERT_EQ(full.size(), 15u);
    for (const auto& f : full) EXPECT_FALSE(f.Error) << f.Error.Text();
    EXPECT_EQ(fakecan::Sent(kKey).back().len, 64) << "fifteen items in one full frame";
    // The next round opens the same channel, so it has to be given up here.
    EXPECT_THAT(a.Close(), IsOk());
  }
}

TEST(USDOOnTheBus, DrivesAtOtherRatesDoNotAnswer) {
  FreshBus bus;
  // The nominal rate fits, but the data rate is 2 Mbit/s against the driver's 5, so this drive
  // cannot read the request.
  fakecan::AddDrive({.station = 3, .bitrate = 1000000, .dataBitrate = 2000000});
  fakecan::AddDrive({.station = 4, .bitrate = 1000000, .stationAfterRestart = std::nullopt});  // classic CAN
  auto d = open(1000000, 5000000);
  ASSERT_TRUE(d);
  handler::Adapter a(d);
  // Both reads have to run into the time-out, so it is kept short.
  ASSERT_THAT(d->SetReadTimeout(50ms), IsOk());
  EXPECT_THAT(a.RInt(kCtx, 3, "Unsigned16", 0x604100), IsErr(handler::ErrNoAcknowledge));
  EXPECT_THAT(a.RInt(kCtx, 4, "Unsigned16", 0x604100), IsErr(handler::ErrNoAcknowledge));
  EXPECT_THAT(a.Close(), IsOk());
}

TEST(USDOOnTheBus, SegmentedAndBulkReadsNeverInterleave) {
  FreshBus bus;
  // The slow answer keeps replies clear of the reset that follows a write.
  fakecan::AddDrive({.station = 3, .bitrate = 1000000, .dataBitrate = 5000000, .answerUs = 5000});
  auto d = open(1000000, 5000000);
  ASSERT_TRUE(d);
  handler::Adapter a(d);
  // A read coming between two segments would end the drive's upload and
  // the next segment would be refused; a bulk reply taken by the segmented
  // read would fail its checks. A reply lost to the channel reset that
  // follows every write (when it arrives before the reset) is no
  // interleaving and is only counted.
  std::atomic<int> failures{0}, lost{0};
  // Called from all four threads, hence the atomic counters. An empty error means success.
  auto judge = [&](const utilx::Error& e, const char* what) {
    if (!e) return;
    if (e == handler::ErrNoAcknowledge) {
      ++lost;
      return;
    }
    ++failures;
    ADD_FAILURE() << what << ": " << e.Text();
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    ts.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // Threads 0 and 2 read in segments, 1 and 3 in bulk, 15 times each, all through one
        // adapter that has to keep the exchanges apart.
        if (t % 2 == 0) {
          auto r = a.RBTxt(kCtx, 3, 0x2FE000);
          judge(r ? (r->size() == 100 ? utilx::Error() : utilx::Error::New("short data")) : r.error(), "segmented");
        } else {
          auto r = a.RInts(kCtx, 3, {{0x604100, "Unsigned16"}, {0x607800, "Integer16"}});
          for (const auto& x : r) judge(x.Error, "bulk");
          // Values are compared just when both items were read; a failed item has been judged
          // already.
          if (!r[0].Error && !r[1].Error && (r[0].Value != 0x0237 || r[1].Value != -42))
            judge(utilx::Error::New("value"), "bulk");
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  // A few lost replies are accepted, but a larger number would mean that the reads hardly tested
  // anything.
  EXPECT_LT(lost.load(), 10);
  EXPECT_THAT(a.Close(), IsOk());
}

TEST(BusLoadMonitor, ReportsTheLoadOfTheFramesSeen) {
  FreshBus bus;
  auto d = open(1000000, 5000000);
  ASSERT_TRUE(d);
  utilx::Chan<double> loads(64);
  // TrySend does not wait, so a full channel costs a report and does not hold up the ticker. The
  // captured copy feeds the same queue that is read below.
  ASSERT_THAT(d->RegisterBusLoadListener(20ms, [loads](double l, Duration) mutable { (void)loads.TrySend(l); }),
              IsOk());
  fakecan::Frame f;
  f.id = 0x605;
  f.len = 64;
  f.fd = f.brs = true;
  // By FrameSeconds a frame of 64 bytes takes about 33.4 + 130.7 = 164 µs, so 2000 of them stand
  // for some 328 ms. That is far more than one 20 ms tick, which puts the cap of 100 to use as
  // well.
  for (int i = 0; i < 2000; ++i) fakecan::Inject(kKey, f);
  double best = 0;
  // Early ticks may report 0 before frames have been taken, so up to 50 reports are read, with at
  // most 1 s for each.
  for (int i = 0; i < 50 && best == 0; ++i)
    if (auto l = loads.RecvFor(1s)) best = std::max(best, *l);
  EXPECT_GT(best, 0.0);
  EXPECT_LE(best, 100.0);
  EXPECT_THAT(d->Close(), IsOk());
}

TEST(BusLoadMonitor, ControlFromSeveralThreadsAndFromTheListener) {
  FreshBus bus;
  auto d = open(1000000, 5000000);
  ASSERT_TRUE(d);
  std::atomic<int> calls{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The offset by t gives the threads different calls in the same round: in the first,
        // thread 0 pauses while 1 resumes and 2 registers.
        switch ((t + i) % 4) {
          case 0:
            d->PauseBusLoad();
            break;
          case 1:
            d->ResumeBusLoad();
            break;
          case 2:
            (void)d->RegisterBusLoadListener(1ms, [&calls](double, Duration) { ++calls; });
            break;
          default:
            (void)d->BusLoadRunning();
            (void)d->CurrentBusLoad();
        }
      }
    });
  }
  // The threads have to be done before the next part, or their calls could replace the listener
  // registered there.
  for (auto& t : ts) t.join();

  // A listener that calls back into the monitor, stopping and restarting it
  // from its own task, must neither deadlock nor crash.
  std::atomic<int> inner{0};
  // Room for one value is enough, as the listener sends just once, on its third call.
  utilx::Chan<int> done(1);
  ASSERT_THAT(d->RegisterBusLoadListener(1ms,
                                         [&, done](double, Duration) mutable {
                                           (void)d->CurrentBusLoad();
                                           const int n = ++inner;
                                           // Here the ticker stops the monitor it belongs to. It
                                           // cannot join itself, so it has to end after this
                                           // listener returns while a new one takes over.
                                           if (n == 1) d->PauseBusLoad();
                                           if (n == 1) d->ResumeBusLoad();
                                           // The listener replaces itself and then still uses its
                                           // captured channel, so the driver must keep the running
                                           // function alive until it returns.
                                           if (n == 3) (void)d->RegisterBusLoadListener(2ms, nullptr);
                                           if (n == 3) (void)done.TrySend(1);
                                         }),
              IsOk());
  // The limit of 5 s turns a listener that is stuck into a failed check instead of an endless
  // wait.
  EXPECT_EQ(done.RecvFor(5s), std::optional<int>(1));
  // Registering no listener takes away the reports but does not stop the monitor.
  EXPECT_TRUE(d->BusLoadRunning());

  // Close while the receive task waits for the library's event.
  std::this_thread::sleep_for(5ms);
  EXPECT_THAT(d->Close(), IsOk());
  // Close has to end the tasks before the locals captured by reference in the listeners go out of
  // scope.
  EXPECT_FALSE(d->BusLoadRunning());
}

}  // namespace
}  // namespace serialx::driver::pcanfd
