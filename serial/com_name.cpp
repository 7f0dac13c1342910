/*
 * Checks a port name piece by piece before building its device path, so nothing but COM1 to COM256
 * gets through.
 */
#include "serial/com_name.h"

#include "serial/port_error.h"

namespace serial {

utilx::Result<std::string> ComDevicePath(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  std::string_view base = name.starts_with(kDevicePrefix) ? name.substr(kDevicePrefix.size()) : name;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // "COM1" has 4 characters and "COM256" 6, so the indexing below stays in range and n cannot pass
  // 999.
  if (base.size() < 4 || base.size() > 6) return utilx::Fail(ErrInvalidSerialPort);
  if (upper(base[0]) != 'C' || upper(base[1]) != 'O' || upper(base[2]) != 'M') return utilx::Fail(ErrInvalidSerialPort);
  std::string_view digits = base.substr(3);
  if (digits[0] == '0') return utilx::Fail(ErrInvalidSerialPort);
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return utilx::Fail(ErrInvalidSerialPort);
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 256) return utilx::Fail(ErrInvalidSerialPort);
  // Takes the caller's own spelling: "com12" gives "\\.\com12".
  return std::string(kDevicePrefix) + std::string(name.substr(name.size() - base.size()));
}

}  // namespace serial
