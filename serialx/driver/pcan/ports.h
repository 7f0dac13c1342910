#pragma once
// The port names under which a PCAN adapter is picked, and their channel
// handles.

#include <map>
#include <string>
#include <string_view>

#include "serialx/driver/pcan/config.h"

namespace serialx::driver::pcan {

// Port name in capitals → channel handle: "USB0" 0x51, "USB1" 0x52.
const std::map<std::string, TPCANHandle, std::less<>>& PortChannels();

// The channel handle of a port name in capitals; 0 for any other name.
TPCANHandle ChannelOf(std::string_view upperName);

}  // namespace serialx::driver::pcan
