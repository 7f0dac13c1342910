#pragma once
// Parameters of the PCAN (classic CAN) driver.

#include <cstdint>

#include "serialx/driver/driver.h"

namespace serialx::driver::pcan {

// The 16-bit channel handle of a PCAN adapter.
using TPCANHandle = uint16_t;

struct Config {
  TPCANHandle Channel = 0;
  int BaudRate = 0;
  Duration Timeout{0};  // reply wait of Write; 0 means 300 ms
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace serialx::driver::pcan
