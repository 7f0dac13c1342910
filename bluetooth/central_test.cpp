// The rules every platform shares, over the fake central: one watch at a
// time, the scan's worker pool, the property checks.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "bluetooth/errors.h"
#include "bluetooth/fake/fake.h"

namespace bluetooth {
namespace {

using namespace std::chrono_literals;

// Eleven advertisements meet ten workers whose callbacks spin until release, so one is still
// queued when the scan is stopped. It must be delivered all the same, which is why 11 callbacks
// have finished when Scan returns.
TEST(CentralScan, OneWatchAndEveryCallbackFinishesBeforeScanReturns) {
  fake::FakeAdapter a;
  EXPECT_EQ(a.StopScan().error(), ErrNoScanInProgress);

  std::atomic<int> started{0}, finished{0};
  std::latch tenBusy(10);
  std::atomic<bool> release{false};
  std::jthread scan([&] {
    auto st = a.Scan([&](Adapter&, const ScanResult&) {
      started.fetch_add(1);
      // The eleventh callback starts only after release and sees 11 here; counting the latch down
      // below zero would be undefined.
      if (started.load() <= 10) tenBusy.count_down();
      while (!release.load()) std::this_thread::sleep_for(1ms);
      finished.fetch_add(1);
    });
    EXPECT_TRUE(st);
    EXPECT_EQ(finished.load(), 11);  // none left running when Scan returns
  });
  while (!a.Watching()) std::this_thread::sleep_for(1ms);
  // Watching turns true in startWatch, after Scan has claimed its slot, so this second call is
  // sure to be refused.
  EXPECT_EQ(a.Scan([](Adapter&, const ScanResult&) {}).error(), ErrScanInProgress);
  ScanResult r;
  for (int i = 0; i < 11; ++i) a.Advertise(r);  // never waits, even with every worker busy
  tenBusy.wait();
  // Exact, not a lower bound: all ten workers are held inside a callback, so none can take the
  // eleventh result.
  EXPECT_EQ(started.load(), 10);
  ASSERT_TRUE(a.StopScan());
  release = true;
  scan.join();
  EXPECT_FALSE(a.Watching());
  EXPECT_EQ(a.StopScan().error(), ErrNoScanInProgress);
}

// Each characteristic offers a different set of properties, and chars keeps the AddChar order: 0
// is write without response, 1 is notify, indicate and read, 2 is indicate alone.
TEST(CentralCharacteristic, PropertyRules) {
  fake::FakeAdapter a;
  auto p = std::make_shared<fake::Peripheral>();
  p->Address = "11:22:33:44:55:66";
  const auto svc = UUID::New16Bit(0xABF0);
  auto wwr = p->AddChar(svc, UUID::New16Bit(1), PropWriteWithoutResponse);
  auto both = p->AddChar(svc, UUID::New16Bit(2), PropNotify | PropIndicate | PropRead);
  auto ind = p->AddChar(svc, UUID::New16Bit(3), PropIndicate);
  both->Value = Bytes(20, 7);
  a.Add(p);
  Address addr;
  ASSERT_TRUE(addr.MACAddress.Set(p->Address));
  auto dev = a.Connect(addr, {});
  ASSERT_TRUE(dev);
  EXPECT_TRUE((*dev)->DiscoverServices({UUID::New16Bit(0x1234)})->empty());
  auto svcs = (*dev)->DiscoverServices({});
  ASSERT_EQ(svcs->size(), 1u);
  auto chars = *(*svcs)[0]->DiscoverCharacteristics({});
  ASSERT_EQ(chars.size(), 3u);

  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(chars[0]->Write(data).error(), ErrWriteNotSupported);
  EXPECT_EQ(*chars[0]->WriteWithoutResponse(data), 3);
  EXPECT_EQ(chars[1]->WriteWithoutResponse(data).error(), ErrWriteWithoutResponseNotSupported);
  // The property check comes before the buffer is used, so an empty span is enough here.
  EXPECT_EQ(chars[0]->Read(std::span<uint8_t>()).error(), ErrReadNotSupported);
  uint8_t four[4] = {};
  // The full length, 20, is answered although four bytes fit; four[3] shows that the buffer was
  // filled to its end.
  EXPECT_EQ(*chars[1]->Read(four), 20);
  EXPECT_EQ(four[3], 7);

  auto none = [](std::span<const uint8_t>) {};
  EXPECT_EQ(chars[0]->EnableNotifications(none).error(), ErrNotifyOrIndicateNotSupported);
  // 8 is neither NotifyMode (16) nor IndicateMode (32), so it is refused before the property bits
  // are looked at.
  EXPECT_EQ(chars[1]->EnableNotificationsWithMode(8, none).error(), ErrInvalidNotificationMode);
  EXPECT_EQ(chars[2]->EnableNotificationsWithMode(NotifyMode, none).error(), ErrNotifyNotSupported);
  EXPECT_EQ(chars[0]->EnableNotificationsWithMode(IndicateMode, none).error(), ErrIndicateNotSupported);
  ASSERT_TRUE(chars[1]->EnableNotifications(none));
  // With both properties on offer, notify wins; the indicate-only characteristic below takes the
  // fallback.
  EXPECT_EQ(both->SubscribedMode(), NotifyMode);
  ASSERT_TRUE(chars[2]->EnableNotifications(none));
  EXPECT_EQ(ind->SubscribedMode(), IndicateMode);

  // A well-formed address that was not added, so the failure comes from the lookup and not from
  // parsing.
  Address unknown;
  ASSERT_TRUE(unknown.MACAddress.Set("00:00:00:00:00:01"));
  EXPECT_EQ(a.Connect(unknown, {}).error(), ErrDeviceNotFound);
}

}  // namespace
}  // namespace bluetooth
