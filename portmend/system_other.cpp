/*
 * Off Windows no device setup exists, so callers get null and a reason.
 */
#include "portmend/driver.h"

namespace portmend::driver {

std::unique_ptr<System> NewSystem(std::string* why) {
  *why = "the device setup calls exist only on Windows";
  return nullptr;
}

}  // namespace portmend::driver
