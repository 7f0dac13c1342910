#pragma once
// The Bluetooth LE scan: a scanner task feeds the drives that advertise the
// serial service into a queue, three identification workers connect to each
// one, read its identity and send the growing list to the page.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serialx/client.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/uart/connect_param.h"
#include "tunivo/uart/events.h"
#include "utilx/context.h"

namespace tunivo::dpjsdk {

inline constexpr const char* kEventScanBlueDevices = "event:scan_blue_devices";
inline constexpr const char* kNgCantConnect = "CANT_CONNECT";
inline constexpr const char* kNgCantDTXInfo = "CANT_DTX_INFO";

// One advertiser.
struct BleDevice {
  std::string BleAddr;
  int BleRssi = 0;
  std::string BleName;
};

// One identified drive: the keys of UartDTX, then "ble_addr" and "ble_rssi".
struct BlueDevice {
  uart::UartDTX DTX;
  BleDevice Ble;
};
nlohmann::ordered_json ToJson(const BlueDevice& d);

using BleAdvertCallback = std::function<void(const std::string& name, const std::string& addr, int rssi)>;

struct BleScanDeps {
  std::shared_ptr<uart::EventSink> events;  // none: no event is sent
  // The advertisement watch; returns when it is stopped. None: the
  // Bluetooth LE driver's.
  std::function<void(BleAdvertCallback)> watch;
  std::function<utilx::Status()> stopWatch;
  // None: a client over the Bluetooth LE driver.
  std::function<utilx::Result<std::shared_ptr<serialx::Client>>(const std::string& addr)> newClient;
  DatLookup datName;  // none: DefaultDatLookup
};

// Device ids for the drives of one scan's list, drawn at random from 1000
// to 1999 without repetition, so that two drives of one list never share an
// id (a project keys its devices by it).
class DeviceIdPool {
 public:
  int Draw();

 private:
  std::mutex mu_;
  std::vector<int> used_;
};

// Connects to one advertiser and reads its identity; always a record.
BlueDevice bleDeviceToBlueDevice(const utilx::Context& ctx, const BleDevice& dev, const BleScanDeps& deps,
                                 DeviceIdPool& ids);

class BleScan {
 public:
  static constexpr size_t QueueSize = 100;
  static constexpr int Workers = 3;

  explicit BleScan(BleScanDeps deps);
  ~BleScan();
  BleScan(const BleScan&) = delete;
  BleScan& operator=(const BleScan&) = delete;

  // Starts a scan when none runs; returns at once.
  void Start(const utilx::Context& appCtx);
  // Stops the watch, the workers and the queue; the watch's error
  // ("bluetooth: there is no scan in progress" when none ran).
  utilx::Status Stop();
  bool Running() const;

 private:
  struct Run;
  void reapLocked();

  BleScanDeps deps_;
  mutable std::mutex mu_;
  std::shared_ptr<Run> run_;
  std::vector<std::shared_ptr<Run>> stopped_;  // joined once their workers end
};

}  // namespace tunivo::dpjsdk
