/*
 * Turns KEY=value text into entries and writes them into the process environment. Parse goes line
 * by line and stops at the first error, and Load passes the entries to Apply only once the whole
 * text has parsed. Apply overwrites existing values in file order but skips the keys that
 * IsSecretKey names.
 */
#include "tunivo/envs/envfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utilx/text.h"
namespace tunivo::envs {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks and the CR of a CRLF line.
std::string_view Trim(std::string_view s) { return utilx::Trim(s, " \t\r"); }

// Digits and dots are allowed after the first character only: "A1.b" passes, "1A" does not.
bool ValidKey(std::string_view k) {
  if (k.empty()) return false;
  for (size_t i = 0; i < k.size(); ++i) {
    char c = k[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!(alpha || (i > 0 && (digit || c == '.')))) return false;
  }
  return true;
}

utilx::Error LineErr(int line, std::string_view what) {
  return utilx::Error::New(fmt::format("line {}: {}", line, what));
}

// The value after '=': quoted forms must close and may only be followed by a
// comment; unquoted ones lose a trailing " #..." comment.
utilx::Result<std::string> ParseValue(std::string_view raw, int line) {
  std::string_view v = Trim(raw);
  if (v.empty()) return std::string();
  char q = v.front();
  if (q != '"' && q != '\'') {
    // Starts at 1 because a comment needs a blank before its '#'. "v # note" gives "v", while
    // "v#n" and "#x" stay whole.
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] == '#' && IsBlank(v[i - 1])) return std::string(Trim(v.substr(0, i)));
    return std::string(v);
  }
  std::string out;
  size_t i = 1;
  bool closed = false;
  for (; i < v.size(); ++i) {
    char c = v[i];
    if (c == q) {
      closed = true;
      ++i;
      break;
    }
    // The escaped character is consumed here, so \" does not close the value: "a\" counts as
    // unterminated.
    if (q == '"' && c == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      switch (n) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        // Unknown escapes keep their backslash, so \d stays \d.
        default:
          out += '\\';
          out += n;
          break;
      }
      continue;
    }
    out += c;
  }
  if (!closed) return utilx::Fail(LineErr(line, "unterminated quoted value"));
  // i stands just past the closing quote.
  std::string_view rest = Trim(v.substr(i));
  if (!rest.empty() && rest.front() != '#') return utilx::Fail(LineErr(line, "unexpected text after quoted value"));
  return out;
}

}  // namespace

utilx::Result<std::vector<Entry>> Parse(std::string_view text) {
  std::vector<Entry> out;
  int line = 0;
  // The line == 0 test lets an empty text through once; it then leaves as a blank line with no
  // entries.
  while (!text.empty() || line == 0) {
    ++line;
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Left in place, the byte order mark would become part of the first key and make it invalid.
    if (line == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    std::string_view s = Trim(raw);
    if (s.empty() || s.front() == '#') {
      if (text.empty()) break;
      continue;
    }
    // The blank is required, so "export=1" still sets a key named export.
    if (s.starts_with("export") && s.size() > 6 && IsBlank(s[6])) s = Trim(s.substr(7));
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return utilx::Fail(LineErr(line, "missing '='"));
    std::string_view key = Trim(s.substr(0, eq));
    if (!ValidKey(key)) return utilx::Fail(LineErr(line, fmt::format("invalid key \"{}\"", key)));
    auto value = ParseValue(s.substr(eq + 1), line);
    if (!value) return utilx::Fail(value.error());
    // setenv takes C strings and would cut the value at the NUL.
    if (value->find('\0') != std::string::npos) return utilx::Fail(LineErr(line, "NUL in value"));
    out.push_back(Entry{std::string(key), std::move(*value), line});
    if (text.empty()) break;
  }
  return out;
}

// Exact, case-sensitive names. Apply and ChildEnvironment both rely on this list, so a name added
// here is kept out of the file and out of child programs.
bool IsSecretKey(std::string_view key) {
  return key == "SMTP_PASS" || key == "OSS_ACCESS_KEY_ID" || key == "OSS_ACCESS_KEY_SECRET" ||
         key == "EXPERT_PASSPHRASE" || key == "FACTORY_PASSWORD";
}

utilx::Status Apply(const std::vector<Entry>& entries, utilx::logx::Logger& log) {
  for (const Entry& e : entries) {
    if (IsSecretKey(e.Key)) {
      log.Warn("[ENV] secret key ignored in env file", utilx::logx::Args("key", e.Key));
      continue;
    }
    // A failure stops here, and the entries set before it stay set.
    if (::setenv(e.Key.c_str(), e.Value.c_str(), 1) != 0)
      return utilx::Fail(utilx::Error::New(fmt::format("setenv {}: {}", e.Key, std::strerror(errno))));
  }
  return utilx::Ok();
}

utilx::Status Load(std::string_view text, utilx::logx::Logger& log) {
  auto entries = Parse(text);
  if (!entries) return utilx::Fail(entries.error());
  return Apply(*entries, log);
}

}  // namespace tunivo::envs
