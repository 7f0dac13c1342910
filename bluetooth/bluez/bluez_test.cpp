// The central over BlueZ's D-Bus interface, against the BlueZ stand-in on a
// private bus.

#include "bluetooth/bluez/bluez.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "bluetooth/errors.h"
#include "bluetooth/testing/mock_bluez.h"

namespace bluetooth {
namespace {

using namespace std::chrono_literals;

const UUID DriveService = UUID::New16Bit(0xABF0);

// The suite shares one mock, started once with an echoing drive at the address ending in 01. Tests
// that need a drive that behaves otherwise add it under an address of its own, and each test makes
// its own adapter.
class BluezCentral : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mock_ = new testing::MockBluez();
    ASSERT_TRUE(mock_->Started());
    ASSERT_TRUE(mock_->AddDrive("AA:BB:CC:00:00:01", "echo-drive", "echo", -42));
  }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }
  static Address addr(const char* t) {
    Address a;
    EXPECT_TRUE(a.MACAddress.Set(t));
    return a;
  }
  static testing::MockBluez* mock_;
};
testing::MockBluez* BluezCentral::mock_ = nullptr;

// Waits for a scan to report an address that lists the drive service.
struct Sightings {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, ScanResult> seen;
  // Called by the scan while the test waits; keeps the latest result for each address.
  void Add(const ScanResult& r) {
    if (!r.HasServiceUUID(DriveService)) return;
    std::lock_guard lk(mu);
    seen[r.Address.String()] = r;
    cv.notify_all();
  }
  // Returns at once if the address was seen before the call, since the predicate is tested first;
  // gives false after ten seconds without it.
  bool WaitFor(const std::string& a) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return seen.count(a) > 0; });
  }
};

// The second round shows that a stopped scan leaves the same adapter able to start another.
TEST_F(BluezCentral, ScanStartStopAndStartAgain) {
  auto a = bluez::NewAdapter();
  ASSERT_TRUE(a->Enable());
  for (int round = 0; round < 2; ++round) {
    Sightings s;
    utilx::Status result = utilx::Ok();
    // Scan returns only once it is stopped, so it gets its own thread; result may be read only
    // after the join.
    std::jthread scan([&] { result = a->Scan([&](Adapter&, const ScanResult& r) { s.Add(r); }); });
    ASSERT_TRUE(s.WaitFor("AA:BB:CC:00:00:01")) << "round " << round;
    {
      std::lock_guard lk(s.mu);
      EXPECT_EQ(s.seen["AA:BB:CC:00:00:01"].LocalName(), "echo-drive");
      EXPECT_EQ(s.seen["AA:BB:CC:00:00:01"].RSSI, -42);
    }
    // The first scan is still running here, so a second one must be refused.
    EXPECT_EQ(a->Scan([](Adapter&, const ScanResult&) {}).error(), ErrScanInProgress);
    ASSERT_TRUE(a->StopScan());
    scan.join();
    EXPECT_TRUE(result);
  }
  EXPECT_EQ(a->StopScan().error(), ErrNoScanInProgress);
}

TEST_F(BluezCentral, ConnectDiscoverWriteAndNotify) {
  auto a = bluez::NewAdapter();
  // No object has this address, and Connect does not search for it.
  EXPECT_EQ(a->Connect(addr("AA:BB:CC:00:00:99"), {}).error(), ErrDeviceNotFound);
  auto dev = a->Connect(addr("AA:BB:CC:00:00:01"), {});
  ASSERT_TRUE(dev) << dev.error().Text();
  EXPECT_TRUE((*dev)->DiscoverServices({UUID::New16Bit(0x1234)})->empty());
  auto svcs = (*dev)->DiscoverServices({DriveService});
  ASSERT_TRUE(svcs);
  ASSERT_EQ(svcs->size(), 1u);
  auto chars = (*svcs)[0]->DiscoverCharacteristics({});
  ASSERT_TRUE(chars);
  ASSERT_EQ(chars->size(), 2u);
  std::shared_ptr<DeviceCharacteristic> w, n;
  // 0xABF2 is the characteristic written to; the other one notifies. The check below fails if both
  // land on the same side.
  for (auto& c : *chars) (c->UUID() == UUID::New16Bit(0xABF2) ? w : n) = c;
  ASSERT_TRUE(w && n);
  EXPECT_EQ(w->Properties(), PropWrite | PropWriteWithoutResponse);
  EXPECT_EQ(n->Properties(), PropNotify);
  EXPECT_EQ(*w->GetMTU(), 23);

  std::mutex mu;
  std::condition_variable cv;
  Bytes got;
  ASSERT_TRUE(n->EnableNotifications([&](std::span<const uint8_t> v) {
    std::lock_guard lk(mu);
    got.insert(got.end(), v.begin(), v.end());
    cv.notify_all();
  }));
  const Bytes frame = {1, 0x40, 0x08, 0x10, 0, 0, 0, 0, 0, 0x59};
  ASSERT_TRUE(w->WriteWithoutResponse(frame));
  {
    std::unique_lock lk(mu);
    // Bytes are gathered until the whole length is back, so the echo may come in several pieces.
    ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return got.size() >= frame.size(); }));
    EXPECT_EQ(got, frame);
  }
  EXPECT_TRUE((*dev)->Disconnect());
  EXPECT_TRUE((*dev)->Ctx().Done());
  // The characteristic object outlives the connection and must answer from the ended context.
  EXPECT_EQ(w->WriteWithoutResponse(frame).error(), ErrDisconnected);
}

TEST_F(BluezCentral, AVanishedDeviceEndsItsConnection) {
  ASSERT_TRUE(mock_->AddDrive("AA:BB:CC:00:00:02", "leaving", "silent"));
  auto a = bluez::NewAdapter();
  auto dev = a->Connect(addr("AA:BB:CC:00:00:02"), {});
  ASSERT_TRUE(dev) << dev.error().Text();
  auto svcs = (*dev)->DiscoverServices({DriveService});
  auto chars = (*svcs)[0]->DiscoverCharacteristics({UUID::New16Bit(0xABF2)});
  ASSERT_EQ(chars->size(), 1u);
  ASSERT_TRUE(mock_->RemoveDrive("AA:BB:CC:00:00:02"));
  // The removal arrives as a signal on the event thread, so the end of the context has to be
  // waited for.
  EXPECT_TRUE((*dev)->Ctx().WaitFor(10s));
  const uint8_t b[1] = {0};
  EXPECT_FALSE((*chars)[0]->WriteWithoutResponse(b));
  // With the object gone, Disconnect succeeds without calling it.
  EXPECT_TRUE((*dev)->Disconnect());
}

// The prefix must be present whatever reason the service gives for the refusal.
TEST_F(BluezCentral, ARefusedConnectionSaysSo) {
  ASSERT_TRUE(mock_->AddDrive("AA:BB:CC:00:00:03", "refusing", "refuse"));
  auto a = bluez::NewAdapter();
  auto dev = a->Connect(addr("AA:BB:CC:00:00:03"), {});
  ASSERT_FALSE(dev);
  EXPECT_TRUE(dev.error().Text().starts_with("error connecting to device: ")) << dev.error().Text();
}

}  // namespace
}  // namespace bluetooth
