// The dictionary's text form: one object a line, fields separated by blanks.
//
//   # comment (also after the fields)
//   IIII:SS  TYPE           ACCESS  VALUE              [MIN MAX]  ["name"]
//   6041:00  Unsigned16     ro      0x0237                        "Statusword"
//   2001:01  Integer8       rw      -5                 -100 100   "Int8 limited"
//   1008:00  VisibleString  rw      "TD3-2R8"                     "Device name"
//   2FE0:00  Block          ro      ramp:100                      "Scope buffer"
//
// IIII:SS is the index and subindex in hexadecimal. TYPE is one of Integer8,
// Integer16, Integer32, Unsigned8, Unsigned16, Unsigned32, VisibleString or
// Block; ACCESS is rw, ro or wo. Integers are decimal (with an optional minus
// sign) or hexadecimal with 0x; MIN and MAX default to the type's range. A
// text value is quoted, with the escapes \" \\ \n \r \t and \xHH. A block
// value is hex:0011AA (bytes in hexadecimal, may be empty) or ramp:N (N bytes
// counting 0, 1, 2 ... modulo 256). The name is optional.

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "tools/drivesim/dictionary.h"

namespace drivesim {

namespace {

// The quotes are stripped from text, so the flag is what still tells a quoted name from a bare
// limit, or "15" from 15.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line at blanks. A quoted field may contain blanks and '#', and a blank or comment-only
// line gives an empty list, which ParseDictionary skips.
utilx::Result<std::vector<Token>> Tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // Counting '\r' as a blank lets files with CRLF line ends parse, as LoadDictionaryFile reads
    // them in binary mode.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c != '"') {
      // A bare field also stops at '#', so 100#limit yields 100 and the rest is a comment.
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '#') ++j;
      out.push_back({std::string(line.substr(i, j - i)), false});
      i = j;
      continue;
    }
    Token t{"", true};
    ++i;
    bool closed = false;
    while (i < line.size()) {
      c = line[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        t.text.push_back(c);
        continue;
      }
      // A backslash at the very end leaves closed false and is reported as an unterminated quote.
      if (i >= line.size()) break;
      char e = line[i++];
      switch (e) {
        case '"':
          t.text.push_back('"');
          break;
        case '\\':
          t.text.push_back('\\');
          break;
        case 'n':
          t.text.push_back('\n');
          break;
        case 'r':
          t.text.push_back('\r');
          break;
        case 't':
          t.text.push_back('\t');
          break;
        case 'x': {
          unsigned v = 0;
          // The length is tested first so that from_chars stays inside the line. Requiring the end
          // pointer at i + 2 demands two digits: \x21 gives '!', while \x2 followed by a blank
          // fails.
          if (i + 2 > line.size() ||
              std::from_chars(line.data() + i, line.data() + i + 2, v, 16).ptr != line.data() + i + 2)
            return utilx::Fail(utilx::Errorf("bad \\x escape"));
          t.text.push_back(char(v));
          i += 2;
          break;
        }
        default:
          return utilx::Fail(utilx::Errorf("unknown escape \\%c", e));
      }
    }
    if (!closed) return utilx::Fail(utilx::Errorf("unterminated quote"));
    out.push_back(std::move(t));
  }
  return out;
}

// Takes the sign off itself, since from_chars reads an unsigned number here; -0x10 gives -16, and
// a second sign makes the parse fail.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch, is read as decimal and fails at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The cap of 2^40 keeps the cast and the negation from overflowing, yet lies above each type's
  // range. So 256 for an Unsigned8 passes here and Add can refuse it with the type's name in the
  // message.
  if (ec != std::errc() || p != s.data() + s.size() || v > (uint64_t(1) << 40)) return std::nullopt;
  return neg ? -int64_t(v) : int64_t(v);
}

std::optional<std::pair<uint16_t, uint8_t>> ParseAddress(std::string_view s) {
  size_t colon = s.find(':');
  // One to four digits before the colon and one or two after it; with these counts the casts to 16
  // and 8 bits below lose nothing.
  if (colon == std::string_view::npos || colon == 0 || colon > 4 || s.size() - colon - 1 == 0 ||
      s.size() - colon - 1 > 2)
    return std::nullopt;
  unsigned idx = 0, sub = 0;
  auto a = std::from_chars(s.data(), s.data() + colon, idx, 16);
  auto b = std::from_chars(s.data() + colon + 1, s.data() + s.size(), sub, 16);
  if (a.ec != std::errc() || a.ptr != s.data() + colon || b.ec != std::errc() || b.ptr != s.data() + s.size())
    return std::nullopt;
  return std::make_pair(uint16_t(idx), uint8_t(sub));
}

utilx::Result<std::vector<uint8_t>> ParseBlock(std::string_view s) {
  std::vector<uint8_t> out;
  if (s.starts_with("hex:")) {
    s.remove_prefix(4);
    // An even count keeps i + 2 within the text in the loop below. A bare "hex:" runs the loop
    // zero times and gives an empty block.
    if (s.size() % 2) return utilx::Fail(utilx::Errorf("odd number of hex digits"));
    for (size_t i = 0; i < s.size(); i += 2) {
      unsigned v = 0;
      auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
      if (r.ec != std::errc() || r.ptr != s.data() + i + 2) return utilx::Fail(utilx::Errorf("bad hex digits"));
      out.push_back(uint8_t(v));
    }
    return out;
  }
  if (s.starts_with("ramp:")) {
    auto n = ParseInt(s.substr(5));
    // The limit of 1048576 bytes stops a mistyped length from filling memory.
    if (!n || *n < 0 || *n > (1 << 20)) return utilx::Fail(utilx::Errorf("bad ramp length"));
    for (int64_t i = 0; i < *n; ++i) out.push_back(uint8_t(i));
    return out;
  }
  return utilx::Fail(utilx::Errorf("block value must be hex:... or ramp:N"));
}

// The first four fields are fixed. rest is the position of the first field not yet used; after the
// optional limits, at most one quoted name may remain there.
utilx::Result<Object> ParseLine(const std::vector<Token>& toks) {
  if (toks.size() < 4) return utilx::Fail(utilx::Errorf("want address, type, access and value"));
  for (size_t i = 0; i < 3; ++i)
    if (toks[i].quoted) return utilx::Fail(utilx::Errorf("field %d must not be quoted", int(i + 1)));
  auto addr = ParseAddress(toks[0].text);
  if (!addr) return utilx::Fail(utilx::Errorf("bad address '%s'", toks[0].text));
  auto access = ParseAccess(toks[2].text);
  if (!access) return utilx::Fail(utilx::Errorf("bad access '%s'", toks[2].text));

  Object o;
  o.index = addr->first;
  o.sub = addr->second;
  o.access = *access;
  size_t rest = 4;
  const std::string& type = toks[1].text;
  if (type == "VisibleString") {
    if (!toks[3].quoted) return utilx::Fail(utilx::Errorf("a text value is quoted"));
    o.kind = ObjectKind::Text;
    o.bytes.assign(toks[3].text.begin(), toks[3].text.end());
  } else if (type == "Block") {
    o.kind = ObjectKind::Block;
    auto b = ParseBlock(toks[3].text);
    if (!b) return utilx::Fail(b.error());
    o.bytes = std::move(*b);
  } else {
    auto dt = ParseDataType(type);
    if (!dt) return utilx::Fail(utilx::Errorf("unknown type '%s'", type));
    o.kind = ObjectKind::Integer;
    o.type = *dt;
    auto v = ParseInt(toks[3].text);
    if (!v || toks[3].quoted) return utilx::Fail(utilx::Errorf("bad value '%s'", toks[3].text));
    o.value = *v;
    o.min = DataTypeMin(*dt);
    o.max = DataTypeMax(*dt);
    // Limits come as a pair. A single bare number after the value leaves rest at 4 and is refused
    // below as unexpected; with -5 -100 100 "x" rest becomes 6 and points at the name.
    if (toks.size() >= 6 && !toks[4].quoted && !toks[5].quoted) {
      auto lo = ParseInt(toks[4].text), hi = ParseInt(toks[5].text);
      if (!lo || !hi) return utilx::Fail(utilx::Errorf("bad limits '%s' '%s'", toks[4].text, toks[5].text));
      o.min = *lo;
      o.max = *hi;
      rest = 6;
    }
  }
  if (rest < toks.size()) {
    // For 1 "a" extra, the quoted field 4 rules out limits, rest stays 4 and is not the last
    // field, so the message names 'a'.
    if (!toks[rest].quoted || rest + 1 != toks.size())
      return utilx::Fail(utilx::Errorf("unexpected '%s'", toks[rest].text));
    o.name = toks[rest].text;
  }
  return o;
}

}  // namespace

// Stops at the first bad line. Blank and comment lines are counted too, so the number in a message
// matches an editor's.
utilx::Result<Dictionary> ParseDictionary(std::string_view text) {
  Dictionary d;
  int lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a further newline nl is npos, and substr takes the whole remainder, so a last line
    // without a line end is still read.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    auto toks = Tokenize(line);
    if (!toks) return utilx::Fail(utilx::Errorf("line %d: %w", lineNo, toks.error()));
    if (toks->empty()) continue;
    auto obj = ParseLine(*toks);
    if (!obj) return utilx::Fail(utilx::Errorf("line %d: %w", lineNo, obj.error()));
    // Must come before Add, which would overwrite the earlier object and hide the mistake.
    if (d.Find(obj->Key()))
      return utilx::Fail(utilx::Errorf("line %d: object %04X:%02X listed twice", lineNo, obj->index, obj->sub));
    if (auto st = d.Add(std::move(*obj)); !st) return utilx::Fail(utilx::Errorf("line %d: %w", lineNo, st.error()));
  }
  return d;
}

utilx::Result<Dictionary> LoadDictionaryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utilx::Fail(utilx::Errorf("open %s: cannot read", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  // The temporary string lives until the call returns; the resulting dictionary holds its own
  // copies and no views into it.
  auto d = ParseDictionary(ss.str());
  if (!d) return utilx::Fail(utilx::Errorf("%s: %w", path, d.error()));
  return d;
}

}  // namespace drivesim
