/*
 * Pins the values and the exact error texts of ParseInt and ParseUint. A table takes the signed
 * parser through limits, signs and malformed input, and direct calls check the unsigned one around
 * the end of its range. Messages are compared whole, so a change of wording fails here too.
 */
#include "tunivo/datx/params/number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tunivo::datx::params {
namespace {

TEST(ParseInt, DigitsSignsLimitsAndErrors) {
  struct Case {
    std::string text;
    int base, bits;
    std::optional<int64_t> value;  // none: fails with err
    std::string err;
  };
  // The first 20 digits of "184467440737095516160" are 2^64, so the overflow comes before the last
  // digit and the flag has to outlast it. With an "x" at the end, syntax wins over range. "-80" in
  // base 16 is -128, which fits 8 bits only because of its sign.
  const Case cases[] = {
      {"9223372036854775807", 10, 64, INT64_MAX, ""},
      {"-9223372036854775808", 10, 64, INT64_MIN, ""},
      {"9223372036854775808", 10, 64, std::nullopt,
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 10, 64, std::nullopt,
       "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"184467440737095516160", 10, 64, std::nullopt,
       "strconv.ParseInt: parsing \"184467440737095516160\": value out of range"},
      {"99999999999999999999x", 10, 64, std::nullopt,
       "strconv.ParseInt: parsing \"99999999999999999999x\": invalid syntax"},
      {"+7fffffff", 16, 32, 0x7fffffff, ""},
      {"80000000", 16, 32, std::nullopt, "strconv.ParseInt: parsing \"80000000\": value out of range"},
      {"-80", 16, 8, -128, ""},
      {"2A1100", 16, 64, 0x2A1100, ""},
      {"0x10", 16, 64, std::nullopt, "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"", 10, 64, std::nullopt, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", 10, 64, std::nullopt, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {" 5", 10, 64, std::nullopt, "strconv.ParseInt: parsing \" 5\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseInt(c.text, c.base, c.bits);
    if (c.value) {
      ASSERT_TRUE(v.has_value()) << v.error().Text();
      EXPECT_EQ(*v, *c.value);
    } else {
      // Fatal, since the next line reads the error, which a successful result does not have.
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().Text(), c.err);
    }
  }
}

TEST(ParseUint, UpToTheTypesEnd) {
  EXPECT_EQ(ParseUint("18446744073709551615", 10).value(), UINT64_MAX);
  EXPECT_EQ(ParseUint("FFFFFFFFFFFFFFFF", 16).value(), UINT64_MAX);
  EXPECT_EQ(ParseUint("18446744073709551616", 10).error().Text(),
            "strconv.ParseUint: parsing \"18446744073709551616\": value out of range");
  // A one and sixteen zeros in base 16 is 2^64, the first value past the end.
  EXPECT_EQ(ParseUint("10000000000000000", 16).error().Text(),
            "strconv.ParseUint: parsing \"10000000000000000\": value out of range");
  // 256 overflows nothing in 64 bits; it fails the comparison with the 8-bit maximum of 255.
  EXPECT_EQ(ParseUint("256", 10, 8).error().Text(), "strconv.ParseUint: parsing \"256\": value out of range");
  // ParseUint takes off no sign, so "-" counts as a bad digit.
  EXPECT_EQ(ParseUint("-1", 10).error().Text(), "strconv.ParseUint: parsing \"-1\": invalid syntax");
}

}  // namespace
}  // namespace tunivo::datx::params
