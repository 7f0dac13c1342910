#pragma once
// The Bluetooth LE central: advertisement watch, connection by address,
// GATT service and characteristic discovery, writes, reads and
// notifications. The rules every platform shares (one watch per adapter,
// the scan's worker pool, the property checks) live here; a platform
// implements the protected hooks.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bluetooth/address.h"
#include "bluetooth/uuid.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace bluetooth {

using Bytes = std::vector<uint8_t>;

struct ManufacturerDataElement {
  uint16_t CompanyID = 0;
  Bytes Data;
};
struct ServiceDataElement {
  bluetooth::UUID UUID;
  Bytes Data;
};
struct AdvertisementFields {
  std::string LocalName;
  std::vector<bluetooth::UUID> ServiceUUIDs;
  std::vector<ManufacturerDataElement> ManufacturerData;
  std::vector<ServiceDataElement> ServiceData;
};

struct ScanResult {
  bluetooth::Address Address;
  int16_t RSSI = 0;  // dBm
  AdvertisementFields Fields;

  const std::string& LocalName() const { return Fields.LocalName; }
  bool HasServiceUUID(const bluetooth::UUID& u) const;
  const std::vector<bluetooth::UUID>& ServiceUUIDs() const { return Fields.ServiceUUIDs; }
  const std::vector<ManufacturerDataElement>& ManufacturerData() const { return Fields.ManufacturerData; }
  const std::vector<ServiceDataElement>& ServiceData() const { return Fields.ServiceData; }
  // The raw advertisement; the platforms here do not hand it out.
  bluetooth::Bytes Bytes() const { return {}; }
};

// Accepted and not used: the platforms choose the connection timing.
struct ConnectionParams {
  uint16_t ConnectionTimeout = 0, MinInterval = 0, MaxInterval = 0, Timeout = 0;
};

// Characteristic property bits.
inline constexpr uint32_t PropRead = 0x02;
inline constexpr uint32_t PropWriteWithoutResponse = 0x04;
inline constexpr uint32_t PropWrite = 0x08;
inline constexpr uint32_t PropNotify = 0x10;
inline constexpr uint32_t PropIndicate = 0x20;
inline constexpr int NotifyMode = 16;
inline constexpr int IndicateMode = 32;

// Called for each value change; must not block (it runs on the platform's
// event thread).
using NotificationCallback = std::function<void(std::span<const uint8_t>)>;

class DeviceCharacteristic {
 public:
  virtual ~DeviceCharacteristic() = default;
  const bluetooth::UUID& UUID() const { return uuid_; }
  uint32_t Properties() const { return props_; }
  // The connection's maximum PDU size.
  virtual utilx::Result<uint16_t> GetMTU() = 0;
  utilx::Result<int> Write(std::span<const uint8_t> data);
  utilx::Result<int> WriteWithoutResponse(std::span<const uint8_t> data);
  // Copies what fits into buf; answers the value's full length.
  utilx::Result<int> Read(std::span<uint8_t> buf);
  // Notify when offered, else indicate.
  utilx::Status EnableNotifications(NotificationCallback cb);
  utilx::Status EnableNotificationsWithMode(int mode, NotificationCallback cb);

 protected:
  DeviceCharacteristic(bluetooth::UUID u, uint32_t props) : uuid_(u), props_(props) {}
  virtual utilx::Status writeValue(std::span<const uint8_t> data, bool withResponse) = 0;
  virtual utilx::Result<bluetooth::Bytes> readValue() = 0;
  virtual utilx::Status subscribe(int mode, NotificationCallback cb) = 0;

 private:
  bluetooth::UUID uuid_;
  uint32_t props_;
};

class DeviceService {
 public:
  virtual ~DeviceService() = default;
  const bluetooth::UUID& UUID() const { return uuid_; }
  // An empty filter keeps every characteristic.
  virtual utilx::Result<std::vector<std::shared_ptr<DeviceCharacteristic>>> DiscoverCharacteristics(
      const std::vector<bluetooth::UUID>& filter) = 0;

 protected:
  explicit DeviceService(bluetooth::UUID u) : uuid_(u) {}

 private:
  bluetooth::UUID uuid_;
};

class Device {
 public:
  virtual ~Device() = default;
  const bluetooth::Address& Address() const { return address_; }
  // Ends when the device is disconnected, by Disconnect or by the peer.
  const utilx::Context& Ctx() const { return ctx_; }
  virtual utilx::Status Disconnect() = 0;
  utilx::Status RequestConnectionParams(const ConnectionParams&) { return utilx::Ok(); }
  // An empty filter keeps every service; no match is an empty list.
  virtual utilx::Result<std::vector<std::shared_ptr<DeviceService>>> DiscoverServices(
      const std::vector<bluetooth::UUID>& filter) = 0;

 protected:
  explicit Device(bluetooth::Address a);
  // Ends Ctx (idempotent).
  void endContext() { cancel_(); }
  const std::function<void()>& canceller() const { return cancel_; }

 private:
  bluetooth::Address address_;
  utilx::Context ctx_;
  std::function<void()> cancel_;
};

class Adapter {
 public:
  using ScanCallback = std::function<void(Adapter&, const ScanResult&)>;
  virtual ~Adapter() = default;

  virtual utilx::Status Enable() = 0;
  // Runs one advertisement watch until it is stopped; callbacks run on a
  // pool of ten workers and Scan returns after the last has finished.
  utilx::Status Scan(ScanCallback cb);
  utilx::Status StopScan();
  virtual utilx::Result<std::shared_ptr<Device>> Connect(const bluetooth::Address& a, const ConnectionParams& p) = 0;

  static constexpr int ScanWorkers = 10;
  // Advertisements waiting for a free worker; the platform's event thread
  // never waits, so beyond this a repeated advertisement is dropped.
  static constexpr size_t ScanBacklog = 1024;

 protected:
  struct WatchSink {
    std::function<void(ScanResult)> Deliver;  // never blocks
    std::function<void(utilx::Status)> End;   // the platform ended the watch
  };
  virtual utilx::Status startWatch(WatchSink sink) = 0;
  // Asks the running watch to stop; on success the scan ends.
  virtual utilx::Status stopWatch() = 0;
  // After the end: drop the platform's subscriptions.
  virtual void releaseWatch() = 0;

 private:
  struct ScanRun;
  std::mutex scanMu_;
  std::shared_ptr<ScanRun> scan_;
};

// The process-wide adapter every user shares. Tests may put another in
// place (nullptr restores the platform's).
std::shared_ptr<Adapter> DefaultAdapter();
void SetDefaultAdapter(std::shared_ptr<Adapter> a);

}  // namespace bluetooth
