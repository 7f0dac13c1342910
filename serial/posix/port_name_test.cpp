/*
 * Runs DevicePath over accepted and refused names; it works on text alone, so none of the devices
 * has to exist.
 */
#include "serial/posix/port_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/port_error.h"
#include "utilx/testing/matchers.h"

namespace serial::posix {
namespace {

using utilx::testing::HasValue;
using utilx::testing::IsErr;

TEST(PortNameTest, DeviceNamesOnly) {
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"ttyACM3", "/dev/ttyACM3"},
      {"/dev/ttyS0", "/dev/ttyS0"},
      {"/dev/pts/7", "/dev/pts/7"},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
  };
  for (auto [name, path] : ok) EXPECT_THAT(DevicePath(name), HasValue(std::string(path))) << name;

  // The entry with the explicit length 6 keeps its embedded NUL; built from the bare literal, the
  // view would end after "tty" and be accepted as a plain name.
  const std::string_view bad[] = {
      "",
      "..",
      ".",
      "/dev/../etc/passwd",
      "/dev/pts/../../etc/shadow",
      "/dev/..",
      "/dev/",
      "/etc/passwd",
      "dev/ttyS0",
      "./ttyS0",
      "\\\\.\\COM3",
      std::string_view("tty\0S0", 6),
      "ttyS0\n",
  };
  for (auto name : bad) EXPECT_THAT(DevicePath(name), IsErr(ErrInvalidSerialPort)) << name;
}

}  // namespace
}  // namespace serial::posix
