#pragma once
// The USB CAN adapters of a Windows machine, from the system's set of
// present devices: a device is an adapter of a kind when its service, its
// friendly name or its description begins with the kind's prefix.

#include <string>
#include <string_view>
#include <vector>

#include "serialx/util/device/device.h"

namespace serialx::util::device {

// "PCAN-USB" for PCAN adapters, "WinUSB" for the adapters of the ControlCAN
// library (which sit on the system's generic USB driver).
std::string_view PrefixOf(Kind kind);

// Every present device with a property that begins with prefix (letter case
// counts), properties tried in the order service, friendly name,
// description; each device carries only the property it matched by.
utilx::Result<std::vector<Device>> USBDevices(std::string_view prefix);

class SetupApiLister final : public Lister {
 public:
  utilx::Result<std::vector<Device>> Find(Kind kind) override { return USBDevices(PrefixOf(kind)); }
};

}  // namespace serialx::util::device
