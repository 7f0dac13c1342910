/*
 * Turns the arguments of a logging call into attributes, and attributes into text. PairArgs
 * matches keys with values; AppendAttr renders a value through ValueText and passes key and text
 * through QuoteIfNeeded, so that blanks, '=' and line breaks inside them do not read as
 * separators. Quoting scans the text once to decide and a second time to write, using decodeRune
 * and printableRune for bytes from 0x80 up.
 */
#include "utilx/logx/value.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace utilx::logx {

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::vector<Attr> PairArgs(std::vector<Arg> args) {
  std::vector<Attr> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    Arg& a = args[i];
    if (a.isAttr) {
      out.push_back(std::move(a.attr));
      continue;
    }
    // A string counts as a key only when another argument follows it. The arguments "x", 1, 2 give
    // x=1 and then !BADKEY=2, and a string in last place also becomes a !BADKEY value.
    if (auto* key = std::get_if<std::string>(&a.value); key && i + 1 < args.size()) {
      Arg& next = args[i + 1];
      out.push_back(Attr{std::move(*key), next.isAttr ? Value(next.attr.key) : std::move(next.value)});
      ++i;
      continue;
    }
    out.push_back(Attr{"!BADKEY", std::move(a.value)});
  }
  return out;
}

namespace {
// Go's time.Duration text: "0s", "1.5s", "300ms", "2µs", "1m30s".
std::string durationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating the lowest int64_t would overflow, so one is added before the negation and again
  // after it, in unsigned arithmetic.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  auto frac = [](uint64_t v, uint64_t unit) {
    std::string s = std::to_string(v / unit);
    uint64_t rem = v % unit;
    if (rem) {
      // The remainder is padded to the unit's number of zeros, or its leading zeros would be lost:
      // 1050000 ns in ms leaves 50000, padded to "050000" and trimmed to "05", which gives
      // "1.05ms".
      std::string f = fmt::format("{:0{}}", rem, std::to_string(unit).size() - 1);
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + frac(u, 1000) + "\xC2\xB5s";
  if (u < 1000000000) return sign + frac(u, 1000000) + "ms";
  uint64_t secs = u / 1000000000, sub = u % 1000000000;
  std::string out;
  // From one hour up the minutes are written even when they are zero, so 3600 s reads "1h0m0s".
  if (secs >= 3600) {
    out += std::to_string(secs / 3600) + "h";
    secs %= 3600;
    out += std::to_string(secs / 60) + "m";
    secs %= 60;
  } else if (secs >= 60) {
    out += std::to_string(secs / 60) + "m";
    secs %= 60;
  }
  out += frac(secs * 1000000000 + sub, 1000000000) + "s";
  return sign + out;
}

// Decodes the UTF-8 sequence at s[i] into r and its length into n. Both may be used only after a
// true result, since n stays unset on failure and r may hold a partial value.
bool decodeRune(std::string_view s, size_t i, uint32_t& r, size_t& n) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || c >= 0xF8 || i + len > s.size()) return false;
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  r = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    r = (r << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms, such as C0 80, which decodes to 0 though two bytes must give at least
  // 0x80. Surrogates and values above 0x10FFFF fail as well.
  static const uint32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < minFor[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
  n = len;
  return true;
}

bool printableRune(uint32_t r) {
  if (r < 0xA0) return false;  // C1 controls; ASCII is handled apart
  if (r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r == 0x3000 || (r >= 0x2000 && r <= 0x200A) || r == 0x1680 || r == 0x205F || r == 0xA0) return false;  // spaces
  return true;
}
}  // namespace

std::string ValueText(const Value& v) {
  struct V {
    std::string operator()(Nil) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const {
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
      return fmt::format("{}", d);
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const utilx::Error& e) const { return e ? e.Text() : "<nil>"; }
    std::string operator()(std::chrono::nanoseconds d) const { return durationText(d); }
  };
  return std::visit(V{}, v);
}

std::string QuoteIfNeeded(std::string_view s) {
  bool need = s.empty();
  // The index stays put once need is set, and the loop condition then ends the scan.
  for (size_t i = 0; i < s.size() && !need;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7F) need = true;
      ++i;
      continue;
    }
    uint32_t r;
    size_t n;
    if (!decodeRune(s, i, r, n) || !printableRune(r)) need = true;
    else i += n;
  }
  if (!need) return std::string(s);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t r;
    size_t n;
    // An invalid sequence is escaped one byte at a time, so decoding resumes at the very next byte
    // and valid text after it is kept.
    if (!decodeRune(s, i, r, n)) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (!printableRune(r) && r != 0xA0 && r != 0x3000 && !(r >= 0x2000 && r <= 0x200A)) {
      out += r > 0xFFFF ? fmt::format("\\U{:08x}", r) : fmt::format("\\u{:04x}", r);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

void AppendAttr(std::string& out, std::string_view key, const Value& v) {
  out += QuoteIfNeeded(key);
  out += '=';
  out += QuoteIfNeeded(ValueText(v));
}

}  // namespace utilx::logx
