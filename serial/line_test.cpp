/*
 * Checks the defaults, fallbacks and limits that ResolveMode and ReadTimeoutMillis apply, without
 * opening a port. Both tests walk tables and print the failing case.
 */
#include "serial/line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace serial {
namespace {

using namespace std::chrono_literals;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

TEST(LineTest, ModeDefaultsAndOutOfRangeValues) {
  struct Case {
    const char* what;
    Mode mode;
    LineSettings want;
  };
  // LineSettings lists DTR before RTS, while ModemOutputBits has RTS first. In the last case RTS
  // on and DTR off therefore reads false, true.
  const Case cases[] = {
      {"zeros mean 9600 8N1, DTR and RTS on", Mode{}, LineSettings{9600, 8, Parity::None, StopBits::One, true, true}},
      {"given values pass", Mode{115200, 7, Parity::Even, StopBits::Two, {}},
       LineSettings{115200, 7, Parity::Even, StopBits::Two, true, true}},
      {"parity 7 becomes none", Mode{9600, 8, static_cast<Parity>(7), StopBits::One, {}},
       LineSettings{9600, 8, Parity::None, StopBits::One, true, true}},
      {"stop bits 5 become one", Mode{9600, 8, Parity::Space, static_cast<StopBits>(5), {}},
       LineSettings{9600, 8, Parity::Space, StopBits::One, true, true}},
      {"initial lines as given",
       Mode{2500000, 8, Parity::None, StopBits::One, ModemOutputBits{.RTS = true, .DTR = false}},
       LineSettings{2500000, 8, Parity::None, StopBits::One, false, true}},
  };
  for (const auto& c : cases) {
    LineSettings got = ResolveMode(c.mode);
    // Fields are compared one by one, so a failure names the field as well as the case.
    EXPECT_EQ(got.BaudRate, c.want.BaudRate) << c.what;
    EXPECT_EQ(got.DataBits, c.want.DataBits) << c.what;
    EXPECT_EQ(got.Parity, c.want.Parity) << c.what;
    EXPECT_EQ(got.StopBits, c.want.StopBits) << c.what;
    EXPECT_EQ(got.DTR, c.want.DTR) << c.what;
    EXPECT_EQ(got.RTS, c.want.RTS) << c.what;
  }
}

TEST(LineTest, ReadTimeoutLimits) {
  using Ms = std::optional<std::uint32_t>;
  // 30 days are 2,592,000,000 ms, above the longest time-out of 2,147,483,646 but still within the
  // accepted range, so the value is lowered and not refused.
  const std::pair<Duration, Ms> ok[] = {
      {kNoTimeout, std::nullopt},
      {300ms, 300u},
      {0ms, 0u},
      {1999us, 1u},                          // cut toward zero
      {-999us, 0u},                          // cut toward zero, so not below 0
      {std::chrono::days(30), 0x7FFFFFFEu},  // lowered to the longest the system takes
      {std::chrono::milliseconds(0xFFFFFFFE), 0x7FFFFFFEu},
  };
  for (auto [d, want] : ok) EXPECT_THAT(ReadTimeoutMillis(d), HasValue(want)) << d.count();

  // -1ms is not kNoTimeout, which is -1 ns. 0xFFFFFFFF is the first value past the upper limit,
  // and 60 days are 5,184,000,000 ms, well beyond it.
  const Duration bad[] = {-5ms, -1ms, std::chrono::days(60), std::chrono::milliseconds(0xFFFFFFFFLL)};
  for (Duration d : bad) EXPECT_THAT(ReadTimeoutMillis(d), IsErr(ErrInvalidTimeoutValue)) << d.count();
}

}  // namespace
}  // namespace serial
