// The Bluetooth LE driver over the fake central: opening, the write pieces,
// the reply slot, the address watch and the device scan.

#include "serialx/driver/bluetooth/bluetooth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bluetooth/errors.h"
#include "bluetooth/fake/fake.h"
#include "serialx/types/errors.h"
#include "utilx/settings.h"

namespace serialx::driver::bluetooth {
namespace {

using namespace std::chrono_literals;
namespace ble = ::bluetooth;
namespace fake = ::bluetooth::fake;

constexpr const char* Addr = "11:22:33:44:55:66";

// A fake drive with the serial service that records each piece written to it. OnWrite keeps a
// pointer to this object, so it must stay in place; the mutex member already rules out copying and
// moving.
struct Drive {
  std::shared_ptr<fake::Peripheral> p = std::make_shared<fake::Peripheral>();
  std::shared_ptr<fake::Characteristic> w, n;
  std::vector<Bytes> pieces;
  std::mutex mu;
  explicit Drive(uint16_t pdu = 23) {
    p->Address = Addr;
    p->Name = "TD3";
    p->Advertised = {ServiceUUID};
    p->MTU = pdu;
    w = p->AddChar(ServiceUUID, WriteUUID, ble::PropWriteWithoutResponse);
    n = p->AddChar(ServiceUUID, NotifyUUID, ble::PropNotify);
    w->OnWrite = [this](std::span<const uint8_t> v, bool) {
      std::lock_guard lk(mu);
      pieces.emplace_back(v.begin(), v.end());
      return utilx::Ok();
    };
  }
  std::vector<size_t> Sizes() {
    std::lock_guard lk(mu);
    std::vector<size_t> s;
    for (auto& p : pieces) s.push_back(p.size());
    return s;
  }
};

// The adapter lives on the test's stack, so the shared pointer gets a deleter that does nothing.
// Returns null after recording a failure.
std::shared_ptr<DriverProto> open(fake::FakeAdapter& a, Drive& d) {
  a.Add(d.p);
  auto drv = NewDriverOn(std::shared_ptr<ble::Adapter>(&a, [](ble::Adapter*) {}), {Addr});
  EXPECT_TRUE(drv) << (drv ? "" : drv.error().Text());
  return drv ? *drv : nullptr;
}

// A piece is the PDU size less 5: 12 gives 7, so 10 bytes split into 7 and 3. With 23 the limit is
// 18, and a frame of exactly 18 is still one piece.
TEST(BluetoothDriver, WritePiecesFollowThePduSize) {
  struct Case {
    uint16_t pdu;
    size_t frame;
    std::vector<size_t> pieces;
  } cases[] = {
      {12, 10, {7, 3}},
      {23, 10, {10}},
      {23, 18, {18}},
      {23, 40, {18, 18, 4}},
  };
  for (const auto& c : cases) {
    fake::FakeAdapter a;
    Drive d(c.pdu);
    auto drv = open(a, d);
    ASSERT_TRUE(drv);
    Bytes frame(c.frame, 0x5A);
    EXPECT_EQ(*drv->Write(1, frame), static_cast<int>(c.frame));
    EXPECT_EQ(d.Sizes(), c.pieces) << "pdu " << c.pdu << " frame " << c.frame;
  }
  fake::FakeAdapter a;
  Drive d(23);
  auto drv = open(a, d);
  EXPECT_TRUE(drv->Write(1, Bytes(4121, 1)));
  auto sizes = d.Sizes();
  // 4121 is 228 times 18 plus 17, hence 229 pieces with 17 bytes in the last.
  EXPECT_EQ(sizes.size(), 229u);
  EXPECT_EQ(sizes.back(), 17u);
}

TEST(BluetoothDriver, AFailedPieceEndsTheWrite) {
  fake::FakeAdapter a;
  Drive d(23);
  int calls = 0;
  // Replaces the recorder. The 40 bytes would make three pieces, and the second is refused.
  d.w->OnWrite = [&](std::span<const uint8_t>, bool) -> utilx::Status {
    return ++calls == 2 ? utilx::Fail(ble::ErrWriteFailed) : utilx::Ok();
  };
  auto drv = open(a, d);
  auto r = drv->Write(1, Bytes(40, 0));
  EXPECT_EQ(r.error(), ble::ErrWriteFailed);
  EXPECT_EQ(calls, 2);  // the third piece is not sent
}

// The address rows fail before any connection is made. Each of the others spoils one thing in a
// working drive, so the opening stops at a different step.
TEST(BluetoothDriver, OpeningRefusals) {
  struct Case {
    const char* name;
    std::function<void(Drive&)> shape;
    std::string address;
    utilx::Error want;
  } cases[] = {
      {"lower case", {}, "aa:bb:cc:dd:ee:ff", ble::ErrParseMAC},
      {"eleven digits", {}, "11:22:33:44:55:6", ble::ErrParseMAC},
      {"thirteen digits", {}, "11:22:33:44:55:667", ble::ErrParseMAC},
      {"dashes", {}, "11-22-33-44-55-66", ble::ErrParseMAC},
      {"pdu 11", [](Drive& d) { d.p->MTU = uint16_t{11}; }, Addr, ErrMTUTooSmall},
      {"no service", [](Drive& d) { d.p->Services[0].UUID = ble::UUID::New16Bit(0x1800); }, Addr, ErrNoServices},
      {"no characteristics", [](Drive& d) { d.p->Services[0].Chars.clear(); }, Addr, ErrNoCharacteristics},
      {"no notify", [](Drive& d) { d.p->Services[0].Chars.pop_back(); }, Addr, ErrNoWOrN},
      {"mtu unreadable", [](Drive& d) { d.p->MTU = utilx::Fail(ble::ErrDisconnected); }, Addr, ble::ErrDisconnected},
      {"neither notify nor indicate", [](Drive& d) { d.n->Props = ble::PropRead; }, Addr,
       ble::ErrNotifyOrIndicateNotSupported},
  };
  for (const auto& c : cases) {
    fake::FakeAdapter a;
    Drive d;
    // The address rows have an empty function, which leaves the drive as built. The "no notify"
    // row relies on the notify characteristic having been added last.
    if (c.shape) c.shape(d);
    a.Add(d.p);
    auto drv = NewDriverOn(std::shared_ptr<ble::Adapter>(&a, [](ble::Adapter*) {}), {c.address});
    ASSERT_FALSE(drv) << c.name;
    EXPECT_EQ(drv.error(), c.want) << c.name << ": " << drv.error().Text();
    EXPECT_EQ(a.Connections(), 0) << c.name << ": a failed opening leaves the device disconnected";
  }
  fake::FakeAdapter a;
  Drive d(12);
  a.Add(d.p);
  // An address without separators is accepted as well. The PDU of 12 is the smallest allowed and
  // leaves pieces of 7 bytes.
  auto drv = NewDriverOn(std::shared_ptr<ble::Adapter>(&a, [](ble::Adapter*) {}), {"112233445566"});
  ASSERT_TRUE(drv);
  EXPECT_EQ(static_cast<BluetoothDriver&>(**drv).MTU(), 7);
  EXPECT_EQ((*drv)->GetBaud().error(), types::ErrNotSupported);
  EXPECT_TRUE((*drv)->Close());
  EXPECT_EQ(a.Connections(), 0);
}

// The second characteristic with the same UUID can only indicate. It gets the subscription in that
// mode, and the first stays unsubscribed.
TEST(BluetoothDriver, TheLaterOfTwoNotifyCharacteristicsCounts) {
  fake::FakeAdapter a;
  Drive d;
  auto later = d.p->AddChar(ServiceUUID, NotifyUUID, ble::PropIndicate);
  auto drv = open(a, d);
  EXPECT_EQ(d.n->SubscribedMode(), 0);
  EXPECT_EQ(later->SubscribedMode(), ble::IndicateMode);
}

TEST(BluetoothDriver, RepliesKeepTheirOrderAndSilenceIsNoAcknowledge) {
  utilx::Settings s;
  s.BleReceiveWait = 30ms;
  utilx::ScopedSettings scoped(s);
  fake::FakeAdapter a;
  Drive d;
  auto drv = open(a, d);
  // The write comes first because it empties the slot; after the notifications it would discard
  // both of them.
  ASSERT_TRUE(drv->Write(1, Bytes(10, 0)));
  const Bytes one = {1}, two = {2};
  d.n->Notify(one);
  d.n->Notify(two);
  EXPECT_EQ(*drv->Receive(1), one);
  EXPECT_EQ(*drv->Receive(1), two);
  ASSERT_TRUE(drv->SetReadTimeout(10s));  // ignored
  // Ends after the 30 ms from the settings and not after the 10 s just asked for.
  EXPECT_EQ(drv->Receive(1).error(), types::ErrNoAcknowledge);
}

// A drive that answers a request only after the driver gave up on it: its
// late reply must not be taken as the reply to the next request.
TEST(BluetoothDriver, ALateReplyIsNotTheNextOne) {
  utilx::Settings s;
  s.BleReceiveWait = 30ms;
  utilx::ScopedSettings scoped(s);
  fake::FakeAdapter a;
  Drive d;
  auto drv = open(a, d);
  const Bytes first(10, 0x11), second(10, 0x22);
  ASSERT_TRUE(drv->Write(1, first));
  EXPECT_EQ(drv->Receive(1).error(), types::ErrNoAcknowledge);
  d.n->Notify(first);  // the reply to the first request, late
  // Answers from inside the write, before Write has returned. The slot must therefore be emptied
  // before sending: emptied afterwards, it would lose this reply too.
  d.w->OnWrite = [&](std::span<const uint8_t>, bool) {
    d.n->Notify(second);
    return utilx::Ok();
  };
  ASSERT_TRUE(drv->Write(1, second));
  EXPECT_EQ(*drv->Receive(1), second);
}

TEST(BluetoothDriver, AnUnknownAddressIsWatchedForABoundedTime) {
  utilx::Settings s;
  s.BleAddressWatch = 100ms;
  utilx::ScopedSettings scoped(s);
  fake::FakeAdapter a;
  auto shared = std::shared_ptr<ble::Adapter>(&a, [](ble::Adapter*) {});
  auto drv = NewDriverOn(shared, {Addr});
  EXPECT_EQ(drv.error(), ble::ErrDeviceNotFound);
  // The watch has ended its own scan by the time the opening returns.
  EXPECT_FALSE(a.Watching());

  // A scan someone else runs is left running.
  std::jthread other([&] { (void)a.Scan([](ble::Adapter&, const ble::ScanResult&) {}); });
  while (!a.Watching()) std::this_thread::sleep_for(1ms);
  // The watch's scan cannot start beside the running one and ends at once. The watch then waits
  // out its 100 ms and has no scan of its own to stop.
  EXPECT_EQ(NewDriverOn(shared, {Addr}).error(), ble::ErrDeviceNotFound);
  EXPECT_TRUE(a.Watching());
  // Without this the thread's destructor would wait for a scan that does not end.
  ASSERT_TRUE(a.StopScan());
}

TEST(BluetoothScan, EachDriveOnceAndOnlyDrives) {
  auto a = std::make_shared<fake::FakeAdapter>();
  ble::SetDefaultAdapter(a);
  std::mutex mu;
  std::vector<std::string> got;
  std::jthread scan([&] {
    ScanBleDevice([&](const std::string& name, const std::string& addr, int rssi) {
      std::lock_guard lk(mu);
      got.push_back(name + "/" + addr + "/" + std::to_string(rssi));
    });
  });
  while (!a->Watching()) std::this_thread::sleep_for(1ms);
  ble::ScanResult drive, other;
  ASSERT_TRUE(drive.Address.MACAddress.Set("A1:B2:C3:D4:E5:F6"));
  drive.RSSI = -70;
  drive.Fields.LocalName = "TD3";
  drive.Fields.ServiceUUIDs = {ble::UUID::New16Bit(0x1800), ServiceUUID};
  other = drive;
  ASSERT_TRUE(other.Address.MACAddress.Set("00:00:00:00:00:01"));
  // The low 16 bits match the serial service's 0xABF0, but the full UUID does not, so this device
  // must not be reported.
  other.Fields.ServiceUUIDs = {ble::UUID::New32Bit(0x1234ABF0)};
  // Repeats both advertisements so that a drive reported more than once would show in the list.
  for (int i = 0; i < 50; ++i) {
    a->Advertise(drive);
    a->Advertise(other);
  }
  ASSERT_TRUE(StopScanBleDevice());
  // After the join no callback is running, so the list can be read without the lock.
  scan.join();
  EXPECT_EQ(got, std::vector<std::string>{"TD3/A1:B2:C3:D4:E5:F6/-70"});
  // With the scan over, a second stop is an error.
  EXPECT_EQ(StopScanBleDevice().error(), ble::ErrNoScanInProgress);
  ble::SetDefaultAdapter(nullptr);
}

}  // namespace
}  // namespace serialx::driver::bluetooth
