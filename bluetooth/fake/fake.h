#pragma once
// A central over simulated peripherals, for tests of what uses the
// central: devices with GATT services, characteristics that record writes
// and send notifications when the test says, and advertisements on demand.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/central.h"

namespace bluetooth::fake {

struct Characteristic {
  bluetooth::UUID UUID;
  uint32_t Props = 0;
  // Called for each write (the test's peripheral); an error fails the write.
  std::function<utilx::Status(std::span<const uint8_t>, bool withResponse)> OnWrite;
  Bytes Value;  // what a read answers

  // Sends a value change to the subscriber, on the calling thread.
  void Notify(std::span<const uint8_t> v);
  int SubscribedMode() const;

 private:
  friend class FakeCharacteristicHandle;
  mutable std::mutex mu_;
  NotificationCallback sub_;
  int mode_ = 0;
};

struct Service {
  bluetooth::UUID UUID;
  std::vector<std::shared_ptr<Characteristic>> Chars;
};

struct Peripheral {
  std::string Address;  // text form
  std::string Name;
  int16_t RSSI = -60;
  std::vector<bluetooth::UUID> Advertised;
  std::vector<Service> Services;
  utilx::Result<uint16_t> MTU = uint16_t{23};

  std::shared_ptr<Characteristic> AddChar(const bluetooth::UUID& service, const bluetooth::UUID& c, uint32_t props);
};

class FakeAdapter : public Adapter {
 public:
  utilx::Status Enable() override;
  utilx::Result<std::shared_ptr<Device>> Connect(const bluetooth::Address& a, const ConnectionParams& p) override;

  void Add(std::shared_ptr<Peripheral> p);
  // The peripheral vanishes: its connections end.
  void Remove(const std::string& address);
  // Sends one advertisement of each peripheral to the running watch.
  void AdvertiseAll();
  void Advertise(const ScanResult& r);
  bool Watching() const;
  int EnableCalls() const { return enables_.load(); }
  int Connections() const;  // devices connected and not disconnected

 protected:
  utilx::Status startWatch(WatchSink sink) override;
  utilx::Status stopWatch() override;
  void releaseWatch() override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Peripheral>> peripherals_;
  std::vector<std::weak_ptr<Device>> connected_;
  std::shared_ptr<WatchSink> sink_;
  std::atomic<int> enables_{0};
};

}  // namespace bluetooth::fake
