#pragma once
// Serial ports from the device setup: the present devices of the Ports
// class that have a COM port name, with the friendly name the system shows
// for them and the USB ids their hardware id carries.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "serial/enumerator.h"

namespace serial::win32 {

// The vendor and product id of a hardware id such as
// "USB\VID_1A86&PID_7523&REV_0264" or "FTDIBUS\VID_0403+PID_6001+A5\0000":
// four hexadecimal digits after "VID_" and after "PID_", in any letter case.
std::optional<std::pair<std::uint16_t, std::uint16_t>> UsbIDs(std::string_view hardwareID);

class Win32Enumerator final : public Enumerator {
 public:
  PortList List() override;
};

}  // namespace serial::win32
