/*
 * Turns a user-supplied port name into a path under /dev by checking its text alone; whether the
 * device exists is left to the caller.
 */
#include "serial/posix/port_name.h"

#include "serial/port_error.h"

namespace serial::posix {

namespace {
bool hasUnsafeChar(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '\\') return true;
  return false;
}
}  // namespace

utilx::Result<std::string> DevicePath(std::string_view name) {
  if (name.empty() || hasUnsafeChar(name)) return utilx::Fail(ErrInvalidSerialPort);
  if (name.find('/') == std::string_view::npos) {
    if (name == "." || name == "..") return utilx::Fail(ErrInvalidSerialPort);
    return "/dev/" + std::string(name);
  }
  constexpr std::string_view kDev = "/dev/";
  if (!name.starts_with(kDev) || name.size() == kDev.size()) return utilx::Fail(ErrInvalidSerialPort);
  std::string_view rest = name.substr(kDev.size());
  // Checks one component per round: "/dev/pts/../x" yields "pts", then ".." and is refused.
  // Comparing whole components still allows a name such as "a..b".
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") return utilx::Fail(ErrInvalidSerialPort);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(name);
}

}  // namespace serial::posix
