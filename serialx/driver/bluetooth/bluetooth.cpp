/*
 * Opens a drive's serial service over Bluetooth LE and carries frames to and from it. NewDriverOn
 * connects, finds the two characteristics, derives the piece size and routes notifications into
 * the driver's ReplySlot. From then on a request is one Write, which empties the slot and sends
 * the frame in pieces, followed by Receive, which takes the oldest notification. The order
 * matters: a Write discards any reply not yet received. Scanning for drives is separate and shares
 * only the one-time enabling of the adapter.
 */
#include "serialx/driver/bluetooth/bluetooth.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "bluetooth/errors.h"
#include "serialx/types/errors.h"
#include "utilx/logx/slog.h"
#include "utilx/settings.h"

namespace serialx::driver::bluetooth {

using utilx::Fail;
using utilx::Ok;
namespace ble = ::bluetooth;

void ReplySlot::Put(std::span<const uint8_t> v) {
  {
    std::lock_guard lk(mu_);
    // With 64 values waiting, the 65th pushes out the first.
    if (q_.size() >= MaxPending) q_.pop_front();
    q_.emplace_back(v.begin(), v.end());
  }
  cv_.notify_one();
}

void ReplySlot::Clear() {
  std::lock_guard lk(mu_);
  q_.clear();
}

// Returns at once if a value is already queued; nullopt means that the wait ran out.
std::optional<Bytes> ReplySlot::Take(Duration wait) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, wait, [&] { return !q_.empty(); })) return std::nullopt;
  Bytes b = std::move(q_.front());
  q_.pop_front();
  return b;
}

BluetoothDriver::BluetoothDriver(std::shared_ptr<ble::Device> device, std::shared_ptr<ble::DeviceCharacteristic> w,
                                 std::shared_ptr<ble::DeviceCharacteristic> n, int mtu)
    : device_(std::move(device)), w_(std::move(w)), n_(std::move(n)), mtu_(mtu) {}

utilx::Status BluetoothDriver::Close() {
  utilx::logx::DefaultSlog()->Info("close bluetooth device");
  if (auto st = device_->Disconnect(); !st) {
    utilx::logx::DefaultSlog()->Error("bluetooth disconnect failed", "err", st.error());
    return st;
  }
  return Ok();
}

utilx::Result<int> BluetoothDriver::GetBaud() { return Fail(types::ErrNotSupported); }

// Returns one notification, not a whole reply: a reply sent in several needs several calls. The
// wait comes from the settings, so SetReadTimeout has no effect here.
utilx::Result<Bytes> BluetoothDriver::Receive(int) {
  auto v = r_->Take(utilx::GetSettings().BleReceiveWait);
  if (!v) return Fail(types::ErrNoAcknowledge);
  return std::move(*v);
}

utilx::Result<int> BluetoothDriver::Write(int, std::span<const uint8_t> frame) {
  // A reply that comes after its request gave up must not pass for the
  // reply to this one.
  r_->Clear();
  // Must be above zero or the loop below would not advance; NewDriverOn passes at least 7.
  const size_t step = static_cast<size_t>(mtu_);
  if (frame.size() <= step) {
    if (auto r = w_->WriteWithoutResponse(frame); !r) return Fail(r.error());
    return static_cast<int>(frame.size());
  }
  // With 18-byte pieces, 40 bytes go out as 18, 18 and 4. A failure stops here, but the earlier
  // pieces have already been sent.
  for (size_t i = 0; i < frame.size(); i += step) {
    auto piece = frame.subspan(i, std::min(step, frame.size() - i));
    if (auto r = w_->WriteWithoutResponse(piece); !r) {
      std::string hex;
      for (uint8_t b : piece) hex += fmt::format("{:02x}", b);
      utilx::logx::DefaultSlog()->Error("write split failed", "err", r.error(), "data", hex);
      return Fail(r.error());
    }
  }
  return static_cast<int>(frame.size());
}

namespace {

// One flag for the process: the first adapter used is enabled, and a failure is logged and not
// tried again.
std::once_flag enableOnce;

void enableOnceOn(ble::Adapter& a) {
  std::call_once(enableOnce, [&] {
    if (auto st = a.Enable(); !st) utilx::logx::DefaultSlog()->Error("enable bluetooth failed", "err", st.error());
  });
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Waits a bounded time for the address to advertise, so that a drive the
// system has not seen yet is known for the next attempt. A scan another
// caller runs is never stopped here.
void addressWatch(const std::shared_ptr<ble::Adapter>& a, const std::string& address) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool seen = false, ended = false;
  };
  // Shared with the scan callback, which may hold it on another thread.
  auto s = std::make_shared<State>();
  std::jthread scan([a, s, address] {
    (void)a->Scan([s, address](ble::Adapter& ad, const ble::ScanResult& r) {
      if (r.Address.String() != address) return;
      {
        std::lock_guard lk(s->mu);
        // Several results may match at once; only the first one stops the scan.
        if (s->seen) return;
        s->seen = true;
      }
      s->cv.notify_all();
      (void)ad.StopScan();
    });
    {
      std::lock_guard lk(s->mu);
      s->ended = true;
    }
    s->cv.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + utilx::GetSettings().BleAddressWatch;
  // Declared after the thread, so it is released before the thread is joined. Held during the
  // join, it would keep the thread from setting ended.
  std::unique_lock lk(s->mu);
  // A scan that could not start ends at once; the wait still lasts its bound.
  s->cv.wait_until(lk, deadline, [&] { return s->seen; });
  // The watch's own scan may only now be starting: stop it until it ends.
  while (!s->seen && !s->ended) {
    // The callback and the scan thread need the mutex to finish. StopScan is repeated because an
    // early call can come before the scan has begun.
    lk.unlock();
    (void)a->StopScan();
    lk.lock();
    s->cv.wait_for(lk, std::chrono::milliseconds(10), [&] { return s->ended; });
  }
}

}  // namespace

utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const BluetoothParam& p) {
  return NewDriverOn(ble::DefaultAdapter(), p);
}

utilx::Result<std::shared_ptr<DriverProto>> NewDriverOn(std::shared_ptr<ble::Adapter> adapter,
                                                        const BluetoothParam& p) {
  auto log = utilx::logx::DefaultSlog();
  auto mac = ble::ParseMAC(p.Address);
  if (!mac) {
    log->Error("parse mac failed", "err", mac.error());
    return Fail(ble::ErrParseMAC);
  }
  enableOnceOn(*adapter);
  ble::Address addr{ble::MACAddress(*mac)};
  auto dev = adapter->Connect(addr, {});
  if (!dev) {
    // The attempt fails even if the watch sees the drive; the caller has to try again.
    if (dev.error().Text() == ble::ErrDeviceNotFound.Text()) {
      addressWatch(adapter, p.Address);
    } else {
      log->Error("connect failed", "err", dev.error());
    }
    return Fail(dev.error());
  }
  std::shared_ptr<ble::Device> device = *dev;
  // From here on the device is connected, so each error return must go through this to disconnect
  // it. The first error is the one reported.
  auto fail = [&](utilx::Error e) -> utilx::Result<std::shared_ptr<DriverProto>> {
    (void)device->Disconnect();
    return Fail(std::move(e));
  };
  auto svcs = device->DiscoverServices({ServiceUUID});
  if (!svcs) {
    log->Error("discover services failed", "err", svcs.error());
    return fail(svcs.error());
  }
  if (svcs->empty()) {
    log->Error("discover services failed", "err", "no services");
    return fail(ErrNoServices);
  }
  auto chars = svcs->front()->DiscoverCharacteristics({});
  if (!chars) {
    log->Error("discover characteristics failed", "err", chars.error());
    return fail(chars.error());
  }
  if (chars->empty()) {
    log->Error("discover characteristics failed", "err", "no characteristics");
    return fail(ErrNoCharacteristics);
  }
  // The loop does not stop at a match, so the later of two equal UUIDs is used.
  std::shared_ptr<ble::DeviceCharacteristic> w, n;
  for (const auto& c : *chars) {
    const std::string text = c->UUID().String();
    if (equalsIgnoreCase(text, "0000ABF2-0000-1000-8000-00805F9B34FB")) w = c;
    if (equalsIgnoreCase(text, "0000ABF1-0000-1000-8000-00805F9B34FB")) n = c;
  }
  if (!w || !n) {
    log->Error("discover characteristics failed", "err", "no w or n");
    return fail(ErrNoWOrN);
  }
  auto pdu = w->GetMTU();
  if (!pdu) {
    log->Error("get mtu failed", "err", pdu.error());
    return fail(pdu.error());
  }
  log->Info("get mtu :", "mtu", static_cast<int>(*pdu));
  if (*pdu < 12) {
    log->Error("mtu too small", "mtu", static_cast<int>(*pdu));
    return fail(ErrMTUTooSmall);
  }
  // A PDU of 23 gives pieces of 18 bytes; the smallest accepted, 12, gives 7.
  auto drv = std::make_shared<BluetoothDriver>(device, w, n, static_cast<int>(*pdu) - 5);
  // Captures the slot and not the driver, so the subscription does not keep the driver alive. It
  // is set up before the driver is handed out, so the first request's reply has somewhere to go.
  if (auto st = n->EnableNotifications([slot = drv->r_](std::span<const uint8_t> v) { slot->Put(v); }); !st)
    return fail(st.error());
  return std::shared_ptr<DriverProto>(drv);
}

void ScanBleDevice(ScanCallback cb) {
  auto adapter = ble::DefaultAdapter();
  enableOnceOn(*adapter);
  // The callback borrows these locals, which works because Scan returns only when the scan has
  // ended.
  std::mutex mu;
  std::set<std::string> seen;
  (void)adapter->Scan([&](ble::Adapter&, const ble::ScanResult& r) {
    if (!r.HasServiceUUID(ServiceUUID)) return;
    const std::string addr = r.Address.String();
    {
      std::lock_guard lk(mu);
      if (!seen.insert(addr).second) return;
    }
    // Called outside the lock, so calls for different drives can overlap and cb must guard its own
    // data.
    cb(r.LocalName(), addr, r.RSSI);
  });
}

utilx::Status StopScanBleDevice() { return ble::DefaultAdapter()->StopScan(); }

}  // namespace serialx::driver::bluetooth
