#pragma once
// The connection description a client is made from, and the driver
// parameter it becomes.

#include <memory>
#include <string>
#include <variant>

#include "serialx/driver/bluetooth/param.h"
#include "serialx/driver/cxcan/config.h"
#include "serialx/driver/pcan/config.h"
#include "serialx/driver/pcanfd/config.h"
#include "serialx/driver/rs232/rs232.h"
#include "utilx/error.h"

namespace serialx {

using utilx::Duration;

// "RS232", "PCAN", "PCANFD", "CXCAN" or "bluetooth", compared case-sensitively.
using DriverType = std::string;

struct RS232Config {
  std::string Port;
  int BaudRate = 0;
  bool Rs485 = false;
  driver::rs232::FrameGap InterFrameGap{};
};
struct BluetoothConfig {
  std::string Address;
};
struct PCANConfig {
  driver::pcan::TPCANHandle Channel = 0;
  int BaudRate = 0;
  Duration Timeout{0};
};
struct CXCANConfig {
  uint32_t DeviceType = 0;
  uint32_t DeviceInd = 0;
  driver::cxcan::CanPort Port;
  int BaudRate = 0;
  Duration Timeout{0};
};
struct PCANFDConfig {
  driver::pcan::TPCANHandle Channel = 0;
  int ClientID = 0;
  int NominalBaud = 0;
  int NominalSample = 0;
  int DataBaud = 0;
  int DataSample = 0;
  std::string BitrateFD;
  Duration Timeout{0};
};

// Only the sub-configuration named by Type is used.
struct Config {
  DriverType Type;
  std::shared_ptr<RS232Config> RS232 = nullptr;
  std::shared_ptr<BluetoothConfig> Bluetooth = nullptr;
  std::shared_ptr<PCANConfig> PCAN = nullptr;
  std::shared_ptr<CXCANConfig> CXCAN = nullptr;
  std::shared_ptr<PCANFDConfig> PCANFD = nullptr;

  // Each failed check is a new error with its own fixed text.
  [[nodiscard]] utilx::Status Validate() const;
};

// Exactly one driver parameter record, or none (monostate).
using Params = std::variant<std::monostate, driver::rs232::Rs232Param, driver::pcan::Config, driver::pcanfd::Config,
                            driver::cxcan::Config, driver::bluetooth::BluetoothParam>;

// Field by field; an unknown type logs "unknown driver type" and gives none.
Params ToParams(const Config& cfg);

}  // namespace serialx
