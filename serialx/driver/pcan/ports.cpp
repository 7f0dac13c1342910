/*
 * Looks up port names in a constant table built on first use; std::less<> lets ChannelOf search by
 * string_view without building a string.
 */
#include "serialx/driver/pcan/ports.h"

namespace serialx::driver::pcan {

const std::map<std::string, TPCANHandle, std::less<>>& PortChannels() {
  static const std::map<std::string, TPCANHandle, std::less<>> kPorts = {{"USB0", 0x51}, {"USB1", 0x52}};
  return kPorts;
}

TPCANHandle ChannelOf(std::string_view upperName) {
  const auto& ports = PortChannels();
  auto it = ports.find(upperName);
  return it == ports.end() ? 0 : it->second;
}

}  // namespace serialx::driver::pcan
