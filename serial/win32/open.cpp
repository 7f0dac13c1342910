// The platform's factory: the contract declares Open and NewEnumerator, each
// platform's implementation defines them, so the contract never names one.
#include "serial/enumerator.h"
#include "serial/port.h"
#include "serial/win32/win32_enumerator.h"
#include "serial/win32/win32_port.h"

namespace serial {

utilx::Result<std::unique_ptr<Port>> Open(std::string_view name, const Mode& mode) {
  return win32::OpenPort(name, mode);
}

std::unique_ptr<Enumerator> NewEnumerator() { return std::make_unique<win32::Win32Enumerator>(); }

}  // namespace serial
