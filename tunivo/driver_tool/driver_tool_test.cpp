/*
 * Checks which port names the launcher accepts and which listed port the finder returns, using a
 * fake enumerator and captured log lines, so no serial hardware is needed. The launcher test
 * expects ErrNotSupported for a valid name, so it holds only where the repair tool does not exist.
 */
#include "tunivo/driver_tool/driver_tool.h"

#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/testing/fake_enumerator.h"
#include "utilx/logx/handler.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/log_lines.h"

namespace tunivo::driver_tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

using Lines = utilx::testing::LogLines;

serial::PortInfo Port(std::string name, std::string product, std::optional<uint16_t> vid, std::optional<uint16_t> pid) {
  return serial::PortInfo{std::move(name), std::move(product), vid, pid};
}

// Satisfies all the finder's conditions when "COM3" is asked for; the cases below reuse it or vary
// one of its properties.
const serial::PortInfo kAdapter = Port("COM3", "USB-Enhanced-SERIAL CH9102 (COM3)", 0x1A86, 0x55D4);

TEST(UpdateDriver, EmptyPortAndUnsupportedSystem) {
  EXPECT_THAT(UpdateDriver(""), IsErr(ErrComEmpty));
  EXPECT_EQ(ErrComEmpty.Text(), "com is empty");
  // Getting this error, not ErrInvalidCom, shows that the name passed validation and reached the
  // launcher.
  EXPECT_THAT(UpdateDriver("COM3"), IsErr(ErrNotSupported));
  // The name goes on the tool's command line, so only "COM" and digits pass.
  for (const char* com : {"COM3 & calc", "COM", "\\\\.\\COM3", "COM3\"", "LPT1"})
    EXPECT_THAT(UpdateDriver(com), IsErr(ErrInvalidCom)) << com;
  // The name check ignores letter case, unlike the finder, which returns the empty text for "com3"
  // in the table below.
  EXPECT_TRUE(IsCOMName("com12"));
}

TEST(GetRM517K28DriverCOM, FindsOnlyTheExactAdapter) {
  struct Case {
    const char* name;
    std::vector<serial::PortInfo> ports;
    std::string ask;
    std::string want;
  };
  // Rows expecting the empty text aim at one condition: "other vendor" still matches on name,
  // product id and chip, so only the vendor comparison can reject it. In "among others", COM4 has
  // the right ids and chip but comes first under another name, so the search must go on past it.
  const std::vector<Case> cases = {
      {"the adapter", {kAdapter}, "COM3", "COM3"},
      {"among others",
       {Port("COM1", "Communications Port", std::nullopt, std::nullopt), Port("COM4", "CH9102", 0x1A86, 0x55D4),
        kAdapter},
       "COM3",
       "COM3"},
      {"name in lower case", {kAdapter}, "com3", ""},
      {"another port asked", {kAdapter}, "COM4", ""},
      {"product without the chip", {Port("COM3", "USB-SERIAL CH340 (COM3)", 0x1A86, 0x55D4)}, "COM3", ""},
      {"chip name in lower case", {Port("COM3", "usb ch9102", 0x1A86, 0x55D4)}, "COM3", ""},
      {"other vendor", {Port("COM3", "CH9102", 0x0403, 0x55D4)}, "COM3", ""},
      {"other product id", {Port("COM3", "CH9102", 0x1A86, 0x7523)}, "COM3", ""},
      {"no USB ids", {Port("COM3", "CH9102", std::nullopt, std::nullopt)}, "COM3", ""},
      {"Linux name", {Port("ttyACM0", "CH9102 USB Serial", 0x1A86, 0x55D4)}, "ttyACM0", "ttyACM0"},
      {"no ports", {}, "COM3", ""},
  };
  for (const auto& c : cases) {
    serial::FakeEnumerator e(serial::PortList{c.ports, {}});
    Lines lines;
    EXPECT_THAT(GetRM517K28DriverCOM(c.ask, e, *lines.Logger()), HasValue(c.want)) << c.name;
  }
}

TEST(GetRM517K28DriverCOM, LogsEachPortWithItsIds) {
  // The first port mixes a missing vendor id with product id 0x0001, which shows both the empty
  // text and the padding to four digits.
  serial::FakeEnumerator e(serial::PortList{{Port("COM1", "Communications Port", std::nullopt, 0x0001), kAdapter}, {}});
  Lines lines;
  ASSERT_THAT(GetRM517K28DriverCOM("COM3", e, *lines.Logger()), HasValue(std::string("COM3")));
  EXPECT_THAT(lines.all,
              HasSubstr("msg=\"found serial port\" name=COM1 product=\"Communications Port\" vid=\"\" pid=0001"));
  EXPECT_THAT(lines.all, HasSubstr("name=COM3 product=\"USB-Enhanced-SERIAL CH9102 (COM3)\" vid=1A86 pid=55D4"));
}

TEST(GetRM517K28DriverCOM, ListingFailureExaminesNothing) {
  const utilx::Error boom = utilx::Error::New("listing failed");
  // The listing carries a matching port as well as the error, so the test fails if the finder
  // looks at the ports before the error.
  serial::FakeEnumerator e(serial::PortList{{kAdapter}, boom});
  Lines lines;
  auto r = GetRM517K28DriverCOM("COM3", e, *lines.Logger());
  EXPECT_THAT(r, IsErr(boom));
  EXPECT_THAT(lines.all, Not(HasSubstr("found serial port")));
}

}  // namespace
}  // namespace tunivo::driver_tool
