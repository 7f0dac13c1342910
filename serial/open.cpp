/*
 * Picks the platform at compile time: both functions forward to the win32 code when _WIN32 is
 * defined and to the posix code otherwise, so only the chosen side's headers are needed.
 */
#include "serial/enumerator.h"
#include "serial/port.h"

#if defined(_WIN32)
#include "serial/win32/win32_enumerator.h"
#include "serial/win32/win32_port.h"
#else
#include "serial/posix/posix_port.h"
#include "serial/posix/sysfs_enumerator.h"
#endif

namespace serial {

utilx::Result<std::unique_ptr<Port>> Open(std::string_view name, const Mode& mode) {
#if defined(_WIN32)
  return win32::OpenPort(name, mode);
#else
  return posix::OpenPort(name, mode);
#endif
}

std::unique_ptr<Enumerator> NewEnumerator() {
#if defined(_WIN32)
  return std::make_unique<win32::Win32Enumerator>();
#else
  return std::make_unique<posix::SysfsEnumerator>();
#endif
}

}  // namespace serial
