/*
 * Simulates a central in memory. The adapter keeps peripherals by address text, and Connect wraps
 * one in a device whose service and characteristic handles share that peripheral and the device's
 * context. Once Disconnect or Remove ends the context, reads, writes and service discovery fail
 * with ErrDisconnected. Advertisements go to the sink stored by startWatch, on the calling thread.
 */
#include "bluetooth/fake/fake.h"

#include "bluetooth/errors.h"

namespace bluetooth::fake {

using utilx::Fail;
using utilx::Ok;

void Characteristic::Notify(std::span<const uint8_t> v) {
  NotificationCallback cb;
  {
    std::lock_guard lk(mu_);
    cb = sub_;
  }
  // Called with mu_ released, so the callback may subscribe again or ask for SubscribedMode
  // without deadlocking.
  if (cb) cb(v);
}

int Characteristic::SubscribedMode() const {
  std::lock_guard lk(mu_);
  // 0 until the first subscription, then 16 for notify or 32 for indicate.
  return mode_;
}

// Joins an existing service with the same UUID or appends a new one. The returned object is the
// one the handles use, so a test can change Value or OnWrite after connecting.
std::shared_ptr<Characteristic> Peripheral::AddChar(const bluetooth::UUID& service, const bluetooth::UUID& c,
                                                    uint32_t props) {
  auto ch = std::make_shared<Characteristic>();
  ch->UUID = c;
  ch->Props = props;
  for (auto& s : Services)
    if (s.UUID == service) {
      s.Chars.push_back(ch);
      return ch;
    }
  Services.push_back({service, {ch}});
  return ch;
}

class FakeCharacteristicHandle : public DeviceCharacteristic {
 public:
  // The base is initialized first, so c is still set when its UUID and Props are read; the move
  // into c_ comes later.
  FakeCharacteristicHandle(std::shared_ptr<Characteristic> c, std::shared_ptr<Peripheral> p, utilx::Context ctx)
      : DeviceCharacteristic(c->UUID, c->Props), c_(std::move(c)), p_(std::move(p)), ctx_(std::move(ctx)) {}
  utilx::Result<uint16_t> GetMTU() override { return p_->MTU; }

 protected:
  utilx::Status writeValue(std::span<const uint8_t> data, bool withResponse) override {
    if (ctx_.Done()) return Fail(ErrDisconnected);
    // Without an OnWrite handler a write succeeds and its data is dropped.
    if (c_->OnWrite) return c_->OnWrite(data, withResponse);
    return Ok();
  }
  utilx::Result<Bytes> readValue() override {
    if (ctx_.Done()) return Fail(ErrDisconnected);
    return c_->Value;
  }
  utilx::Status subscribe(int mode, NotificationCallback cb) override {
    std::lock_guard lk(c_->mu_);
    // One subscriber at a time: a second subscription replaces the callback and the mode of the
    // first.
    c_->sub_ = std::move(cb);
    c_->mode_ = mode;
    return Ok();
  }

 private:
  std::shared_ptr<Characteristic> c_;
  std::shared_ptr<Peripheral> p_;
  utilx::Context ctx_;
};

namespace {

class FakeService : public DeviceService {
 public:
  // s is copied but its characteristics are shared: one added to the peripheral later shows up
  // only after services are discovered again, while changes to existing ones are seen at once.
  FakeService(const Service& s, std::shared_ptr<Peripheral> p, utilx::Context ctx)
      : DeviceService(s.UUID), s_(s), p_(std::move(p)), ctx_(std::move(ctx)) {}
  utilx::Result<std::vector<std::shared_ptr<DeviceCharacteristic>>> DiscoverCharacteristics(
      const std::vector<bluetooth::UUID>& filter) override {
    std::vector<std::shared_ptr<DeviceCharacteristic>> out;
    for (const auto& c : s_.Chars) {
      if (!filter.empty() && std::find(filter.begin(), filter.end(), c->UUID) == filter.end()) continue;
      out.push_back(std::make_shared<FakeCharacteristicHandle>(c, p_, ctx_));
    }
    return out;
  }

 private:
  Service s_;
  std::shared_ptr<Peripheral> p_;
  utilx::Context ctx_;
};

class FakeDevice : public Device {
 public:
  FakeDevice(bluetooth::Address a, std::shared_ptr<Peripheral> p) : Device(std::move(a)), p_(std::move(p)) {}
  utilx::Status Disconnect() override {
    endContext();
    return Ok();
  }
  void Vanish() { endContext(); }
  utilx::Result<std::vector<std::shared_ptr<DeviceService>>> DiscoverServices(
      const std::vector<bluetooth::UUID>& filter) override {
    if (Ctx().Done()) return Fail(ErrDisconnected);
    std::vector<std::shared_ptr<DeviceService>> out;
    for (const auto& s : p_->Services) {
      if (!filter.empty() && std::find(filter.begin(), filter.end(), s.UUID) == filter.end()) continue;
      out.push_back(std::make_shared<FakeService>(s, p_, Ctx()));
    }
    return out;
  }
  const std::shared_ptr<Peripheral>& Peer() const { return p_; }

 private:
  std::shared_ptr<Peripheral> p_;
};

// Manufacturer and service data stay empty; a test that needs them passes its own ScanResult to
// Advertise.
ScanResult advertisement(const Peripheral& p) {
  ScanResult r;
  (void)r.Address.MACAddress.Set(p.Address);
  r.RSSI = p.RSSI;
  r.Fields.LocalName = p.Name;
  r.Fields.ServiceUUIDs = p.Advertised;
  return r;
}

}  // namespace

utilx::Status FakeAdapter::Enable() {
  enables_.fetch_add(1);
  return Ok();
}

utilx::Result<std::shared_ptr<Device>> FakeAdapter::Connect(const bluetooth::Address& a, const ConnectionParams&) {
  std::lock_guard lk(mu_);
  auto it = peripherals_.find(a.String());
  if (it == peripherals_.end()) return Fail(ErrDeviceNotFound);
  auto d = std::make_shared<FakeDevice>(a, it->second);
  // Held weakly, so the list does not keep a device alive after its users drop it.
  connected_.push_back(d);
  return std::shared_ptr<Device>(d);
}

void FakeAdapter::Add(std::shared_ptr<Peripheral> p) {
  std::lock_guard lk(mu_);
  // Connect looks up Address::String(), so p->Address must be in that same form, such as
  // "AA:BB:CC:DD:EE:FF"; "AABBCCDDEEFF" would not be found. Adding an address again replaces the
  // entry, while open connections keep the old peripheral.
  peripherals_[p->Address] = std::move(p);
}

void FakeAdapter::Remove(const std::string& address) {
  std::vector<std::shared_ptr<FakeDevice>> gone;
  {
    std::lock_guard lk(mu_);
    peripherals_.erase(address);
    // The cast holds because Connect, which stores only FakeDevice objects, is the one place that
    // fills connected_.
    for (auto& w : connected_)
      if (auto d = std::static_pointer_cast<FakeDevice>(w.lock()); d && d->Address().String() == address)
        gone.push_back(d);
  }
  // Contexts are ended after mu_ is released, so code that reacts to the end can call the adapter.
  for (auto& d : gone) d->Vanish();
}

void FakeAdapter::AdvertiseAll() {
  std::vector<ScanResult> ads;
  std::shared_ptr<WatchSink> sink;
  {
    std::lock_guard lk(mu_);
    // The copy keeps the sink alive if releaseWatch runs during delivery, which happens outside
    // the lock.
    sink = sink_;
    for (auto& [_, p] : peripherals_) ads.push_back(advertisement(*p));
  }
  if (sink)
    for (auto& r : ads) sink->Deliver(r);
}

void FakeAdapter::Advertise(const ScanResult& r) {
  std::shared_ptr<WatchSink> sink;
  {
    std::lock_guard lk(mu_);
    sink = sink_;
  }
  if (sink) sink->Deliver(r);
}

bool FakeAdapter::Watching() const {
  std::lock_guard lk(mu_);
  return sink_ != nullptr;
}

int FakeAdapter::Connections() const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (auto& w : connected_)
    if (auto d = w.lock(); d && !d->Ctx().Done()) ++n;
  return n;
}

utilx::Status FakeAdapter::startWatch(WatchSink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::make_shared<WatchSink>(std::move(sink));
  return Ok();
}

// Success is enough: Adapter::StopScan then ends the run itself. The sink stays until
// releaseWatch, so Watching remains true while the scan drains.
utilx::Status FakeAdapter::stopWatch() { return Ok(); }

void FakeAdapter::releaseWatch() {
  std::lock_guard lk(mu_);
  sink_.reset();
}

}  // namespace bluetooth::fake
