/*
 * Parses signed and unsigned integers of a given base and bit size. Both parsers let Magnitude
 * turn the digits into a uint64_t and then check the range themselves; ParseInt takes off the sign
 * first. Errors carry the parser's name and the whole input, sign included.
 */
#include "tunivo/datx/params/number.h"

#include <fmt/format.h>

namespace tunivo::datx::params {

const utilx::Error ErrSyntax = utilx::Error::New("invalid syntax");
const utilx::Error ErrRange = utilx::Error::New("value out of range");

namespace {

utilx::Error NumErr(std::string_view fn, std::string_view s, const utilx::Error& why) {
  return utilx::Wrap(why, fmt::format("strconv.{}: parsing \"{}\": {}", fn, s, why.Text()));
}

int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the highest base, 36, so any other character fails the test against base.
  return 99;
}

// Magnitude of an unsigned digit run; false on syntax, range reported by
// the caller through the over flag.
bool Magnitude(std::string_view s, int base, uint64_t& out, bool& over) {
  if (s.empty()) return false;
  out = 0;
  over = false;
  // The loop runs on after an overflow, so that a bad character further on still makes it a syntax
  // error and not a range error.
  for (char c : s) {
    int d = DigitOf(c);
    if (d >= base) return false;
    // Sheets hold thousands of numbers: no division per digit.
    uint64_t next = 0;
    if (!over && (__builtin_mul_overflow(out, static_cast<uint64_t>(base), &next) ||
                  __builtin_add_overflow(next, static_cast<uint64_t>(d), &next))) {
      over = true;
    } else if (!over) {
      out = next;
    }
  }
  return true;
}

}  // namespace

utilx::Result<uint64_t> ParseUint(std::string_view s, int base, int bits) {
  uint64_t v = 0;
  bool over = false;
  if (!Magnitude(s, base, v, over)) return utilx::Fail(NumErr("ParseUint", s, ErrSyntax));
  // Shifting a 64-bit value by 64 is undefined, so the full width is a case of its own. For 8 bits
  // this gives 256 - 1 = 255.
  uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  if (over || v > max) return utilx::Fail(NumErr("ParseUint", s, ErrRange));
  return v;
}

utilx::Result<int64_t> ParseInt(std::string_view s, int base, int bits) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  uint64_t v = 0;
  bool over = false;
  if (!Magnitude(digits, base, v, over)) return utilx::Fail(NumErr("ParseInt", s, ErrSyntax));
  // For 8 bits the limit is 128: "127" fits and "128" does not, but "-128" does.
  uint64_t limit = uint64_t{1} << (bits - 1);  // |min|
  if (over || (!neg && v >= limit) || (neg && v > limit)) return utilx::Fail(NumErr("ParseInt", s, ErrRange));
  // Negated as unsigned, because 2^63 has no positive int64_t: 0 - 2^63 wraps to 2^63, which
  // converts to INT64_MIN.
  if (neg) return static_cast<int64_t>(0 - v);
  return static_cast<int64_t>(v);
}

}  // namespace tunivo::datx::params
