#pragma once
// Parameters of the Bluetooth LE driver.

#include <string>

namespace serialx::driver::bluetooth {

struct BluetoothParam {
  std::string Address;  // the drive's Bluetooth address
  friend bool operator==(const BluetoothParam&, const BluetoothParam&) = default;
};

}  // namespace serialx::driver::bluetooth
