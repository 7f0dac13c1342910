#pragma once
// Parameters of the USB-CAN (ControlCAN) driver.

#include <cstdint>
#include <string>

#include "serialx/driver/driver.h"

namespace serialx::driver::cxcan {

// One of the adapter's two channels, "CAN1" or "CAN2".
using CanPort = std::string;

struct Config {
  uint32_t DeviceType = 0;
  uint32_t DeviceInd = 0;
  CanPort Port;
  int BaudRate = 0;
  Duration Timeout{0};  // reply wait of Write; 0 means 300 ms
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace serialx::driver::cxcan

#include "utilx/error.h"

namespace serialx::driver::cxcan {
// A Port other than "CAN1" or "CAN2".
inline const utilx::Error ErrInvalidCanPort = utilx::Error::New("invalid can port");
}  // namespace serialx::driver::cxcan
