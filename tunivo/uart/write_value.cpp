/*
 * Turns a JSON write value into text or a 64-bit integer. The integer path builds the text first,
 * to parse it when the value is not a JSON number and to quote it in errors. Parsed text and JSON
 * numbers then pass the same finite, rounding and range checks.
 */
#include "tunivo/uart/write_value.h"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "utilx/json.h"

namespace tunivo::uart {

using utilx::Error;
using utilx::Fail;
using utilx::Result;

const Error ErrParseValue = Error::New("invalid write value");

std::string PlainText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return utilx::DumpJson(v);
  if (v.is_number_float()) {
    double d = v.get<double>();
    std::string s = fmt::format("{}", d);
    // The default format switches to an exponent for very large or small numbers. 1e20 gives
    // "1e+20", is redone with six decimals and trimmed to "100000000000000000000"; 1e-7 ends as
    // "0".
    if (s.find_first_of("eE") != std::string::npos && std::isfinite(d)) {
      s = fmt::format("{:.6f}", d);
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
  }
  if (v.is_null()) return "<nil>";
  return utilx::DumpJson(v);
}

Result<int64_t> ParseIntValue(const Json& v) {
  std::string text = PlainText(v);
  double d = 0;
  if (v.is_number()) {
    d = v.get<double>();
  } else {
    const char* b = text.c_str();
    char* end = nullptr;
    errno = 0;
    d = std::strtod(b, &end);
    // strtod skips leading blanks, so the first character is tested separately; the end test
    // rejects trailing text, as in "12 V".
    if (text.empty() || end != b + text.size() || std::isspace(static_cast<unsigned char>(text.front())))
      return Fail(utilx::Errorf("parsing \"%s\": %w", text, ErrParseValue));
  }
  if (!std::isfinite(d)) return Fail(utilx::Errorf("parsing \"%s\": %w", text, ErrParseValue));
  // Rounds towards positive infinity: 2.1 gives 3, -2.7 gives -2.
  d = std::ceil(d);
  // 2^63 itself is excluded because int64_t ends one below it, and casting a double outside the
  // range is undefined.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
    return Fail(utilx::Errorf("parsing \"%s\": value out of range: %w", text, ErrParseValue));
  return static_cast<int64_t>(d);
}

std::mutex gInstanceMu;

}  // namespace tunivo::uart
