#pragma once
// The Bluetooth LE serial driver: the drive link's frames and text commands
// over a drive's serial service (write characteristic ABF2 without
// response, replies by notification of ABF1), and the scan for drives that
// advertise that service. Always over the central's default adapter.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/central.h"
#include "serialx/driver/bluetooth/param.h"
#include "serialx/driver/driver.h"

namespace serialx::driver::bluetooth {

inline const ::bluetooth::UUID ServiceUUID = ::bluetooth::UUID::New16Bit(0xABF0);
inline const ::bluetooth::UUID NotifyUUID = ::bluetooth::UUID::New16Bit(0xABF1);
inline const ::bluetooth::UUID WriteUUID = ::bluetooth::UUID::New16Bit(0xABF2);

inline const utilx::Error ErrNoServices = utilx::Error::New("no services");
inline const utilx::Error ErrNoCharacteristics = utilx::Error::New("no characteristics");
inline const utilx::Error ErrNoWOrN = utilx::Error::New("no w or n");
inline const utilx::Error ErrMTUTooSmall = utilx::Error::New("mtu too small");

// Notified values waiting for Receive. The central's event thread puts
// into it and never waits: a peer that floods it loses its oldest pieces
// instead of stalling every other notification of the process.
class ReplySlot {
 public:
  static constexpr size_t MaxPending = 64;
  void Put(std::span<const uint8_t> v);
  void Clear();
  std::optional<Bytes> Take(Duration wait);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> q_;
};

class BluetoothDriver : public DriverProto {
 public:
  BluetoothDriver(std::shared_ptr<::bluetooth::Device> device, std::shared_ptr<::bluetooth::DeviceCharacteristic> w,
                  std::shared_ptr<::bluetooth::DeviceCharacteristic> n, int mtu);

  utilx::Status Close() override;
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override;
  DriverRule GetRule() override { return {true, true}; }
  Duration PostFrameGap() override { return {}; }
  utilx::Result<Bytes> Receive(int station) override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(Duration) override { return utilx::Ok(); }
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;

  int MTU() const { return mtu_; }
  // After a drive restart the station number is kept: 0.
  utilx::Result<int> ReconnectAndGetReallyNo(const utilx::Context&) { return 0; }

 private:
  friend utilx::Result<std::shared_ptr<DriverProto>> NewDriverOn(std::shared_ptr<::bluetooth::Adapter>,
                                                                 const BluetoothParam&);
  std::shared_ptr<::bluetooth::Device> device_;
  std::shared_ptr<::bluetooth::DeviceCharacteristic> w_, n_;
  int mtu_;
  std::shared_ptr<ReplySlot> r_ = std::make_shared<ReplySlot>();
};

// Connects to the drive at p.Address over the default adapter.
utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const BluetoothParam& p);
utilx::Result<std::shared_ptr<DriverProto>> NewDriverOn(std::shared_ptr<::bluetooth::Adapter> adapter,
                                                        const BluetoothParam& p);

// Reports each drive that advertises the serial service once (local name,
// "AA:BB:CC:DD:EE:FF", signal strength in dBm); returns when the scan ends.
// The callback runs on up to ten workers at once.
using ScanCallback = std::function<void(const std::string& name, const std::string& addr, int rssi)>;
void ScanBleDevice(ScanCallback cb);
utilx::Status StopScanBleDevice();

}  // namespace serialx::driver::bluetooth
