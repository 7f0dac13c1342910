// The platform's factory: the contract declares Open and NewEnumerator, each
// platform's implementation defines them, so the contract never names one.
#include "serial/enumerator.h"
#include "serial/port.h"
#include "serial/posix/posix_port.h"
#include "serial/posix/sysfs_enumerator.h"

namespace serial {

utilx::Result<std::unique_ptr<Port>> Open(std::string_view name, const Mode& mode) {
  return posix::OpenPort(name, mode);
}

std::unique_ptr<Enumerator> NewEnumerator() { return std::make_unique<posix::SysfsEnumerator>(); }

}  // namespace serial
