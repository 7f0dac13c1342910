#pragma once
// The serial (RS232/RS485) bus driver's parameters and constructor.

#include <map>
#include <memory>
#include <string>

#include "serialx/driver/driver.h"
#include "utilx/error.h"

namespace serialx::driver::rs232 {

struct Rs232Param {
  std::string Com;  // port name, such as COM3
  int Baud = 0;
  bool Rs485 = false;
  // The pause after each frame: -1 none; 0 or another negative value the
  // default 5 ms; a positive value as given.
  Duration InterFrameGap{0};
  friend bool operator==(const Rs232Param&, const Rs232Param&) = default;
};

// Opens the port and returns the driver.
[[nodiscard]] utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Rs232Param& param);

// The serial ports present, each with its product text.
[[nodiscard]] utilx::Result<std::map<std::string, std::string>> ListCOMs();

}  // namespace serialx::driver::rs232
