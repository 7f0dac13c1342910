#include "serialx/driver/rs232/rs232.h"

#include "serialx/handler/errors.h"

namespace serialx::driver::rs232 {

// Stands in until the serial driver is built.
utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Rs232Param&) {
  return utilx::Fail(utilx::Wrap(handler::ErrNotSupported, "rs232 driver not supported: not available in this build"));
}

utilx::Result<std::map<std::string, std::string>> ListCOMs() {
  return utilx::Fail(utilx::Wrap(handler::ErrNotSupported, "serial port listing not supported: not available in this build"));
}

}  // namespace serialx::driver::rs232
