/*
 * Runs ComDevicePath over a table of accepted names and one of refused names.
 */
#include "serial/com_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/port_error.h"
#include "utilx/testing/matchers.h"

namespace serial {
namespace {

using utilx::testing::HasValue;
using utilx::testing::IsErr;

TEST(ComNameTest, ComPortsOnly) {
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"COM3", "\\\\.\\COM3"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},  // already a device path: unchanged
      {"com12", "\\\\.\\com12"},
      {"COM256", "\\\\.\\COM256"},
  };
  for (auto [name, path] : ok) EXPECT_THAT(ComDevicePath(name), HasValue(std::string(path))) << name;

  // COM0 and COM257 lie just outside the range, and COM03 would be a second spelling of COM3.
  // "COM1:" has a valid length but fails at the colon, and "\\?\" is not the prefix that gets
  // stripped.
  const std::string_view bad[] = {
      "",
      "COM",
      "COM0",
      "COM03",
      "COM257",
      "COM1:",
      "LPT1",
      "NUL",
      "COM3\\..\\x",
      "\\\\.\\PhysicalDrive0",
      "C:\\Windows\\win.ini",
      "\\\\?\\COM3",
      "\\\\.\\COM3\\x",
      "COM 3",
      "ttyUSB0",
  };
  for (auto name : bad) EXPECT_THAT(ComDevicePath(name), IsErr(ErrInvalidSerialPort)) << name;
}

}  // namespace
}  // namespace serial
