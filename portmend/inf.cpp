/*
 * Decides whether a driver's INF names kTargetDriverFile, itself or through its includes, and
 * holds the text and path helpers for that. The check gets bytes from the given reader, turns them
 * into lowered text, searches it, and then follows the include names within the same folder, depth
 * first. One visited set is passed down the recursion and keeps a file from being read twice.
 * IncludedINFs compares in lower case, so its text must have gone through LowerASCII first.
 */
#include "portmend/inf.h"

#include "portmend/app.h"

namespace portmend {
namespace {

// A fixed ASCII set: std::isspace depends on the locale and is undefined for negative char values,
// which bytes from 0x80 up have where char is signed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The casts to uint8_t stop sign extension: bytes E9 00 must give 0x00E9, not 0xFFE9.
std::u16string unitsOf(const std::string& bytes) {
  std::u16string u;
  u.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    u += char16_t(std::uint8_t(bytes[i]) | (std::uint16_t(std::uint8_t(bytes[i + 1])) << 8));
  return u;
}

// Space counts, so a folder such as "Program Files" stays in one run; a NUL ends it.
bool isPathWord(char16_t c) { return c >= 0x20 && c <= 0x7E; }
char16_t lowerUnit(char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c - 'A' + 'a') : c; }

// The colon is refused as well, because "c:x.inf" names a drive.
bool isBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

}  // namespace

std::string UTF16ToUTF8(const std::u16string& u) {
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then skipped so
      // that it is not read as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUTF8(out, c);
  }
  return out;
}

std::u16string UTF8ToUTF16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = std::uint8_t(s[i]);
    // Stands when the byte starts no known form or its sequence would run past the end; the loop
    // then moves on by one byte.
    char32_t c = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b >> 5) == 6 && i + 1 < s.size()) {
      c = ((b & 0x1F) << 6) | (std::uint8_t(s[i + 1]) & 0x3F), n = 2;
    } else if ((b >> 4) == 14 && i + 2 < s.size()) {
      c = ((b & 0x0F) << 12) | ((std::uint8_t(s[i + 1]) & 0x3F) << 6) | (std::uint8_t(s[i + 2]) & 0x3F), n = 3;
    } else if ((b >> 3) == 30 && i + 3 < s.size()) {
      c = ((b & 0x07) << 18) | ((std::uint8_t(s[i + 1]) & 0x3F) << 12) | ((std::uint8_t(s[i + 2]) & 0x3F) << 6) |
          (std::uint8_t(s[i + 3]) & 0x3F),
      n = 4;
    }
    i += n;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper bits 0x3D give D83D, the lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

std::string UTF16BytesToString(const std::string& bytes) { return UTF16ToUTF8(unitsOf(bytes)); }

std::string InfBytesToString(const std::string& bytes) {
  if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xFE)
    return UTF16BytesToString(bytes.substr(2));
  // Without a mark, a zero second byte shows a first unit below 0x100, as in UTF-16 text starting
  // with "[" (5B 00). An input of just two bytes is returned unchanged.
  if (bytes.size() > 2 && bytes[1] == 0) return UTF16BytesToString(bytes);
  return bytes;
}

std::string LowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string ExtractINFPathFromDetailBuffer(const std::string& buffer) {
  const std::u16string u = unitsOf(buffer);
  static constexpr char16_t kInf[] = u".inf";
  for (size_t i = 0; i + 4 <= u.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < 4 && match; ++k) match = lowerUnit(u[i + k]) == kInf[k];
    if (!match) continue;
    // Growing both ways from the hit yields the whole path, not just its extension. For "x.info"
    // the run ends in "info", so the search goes on.
    size_t b = i, e = i + 4;
    while (b > 0 && isPathWord(u[b - 1])) --b;
    while (e < u.size() && isPathWord(u[e])) ++e;
    std::string run = UTF16ToUTF8(u.substr(b, e - b));
    std::string low = LowerASCII(run);
    if (low.size() >= 4 && low.ends_with(".inf")) return run;
  }
  return {};
}

std::vector<std::string> IncludedINFs(const std::string& lowerText) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= lowerText.size()) {
    size_t nl = lowerText.find('\n', start);
    std::string line = lowerText.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // size + 1 ends the loop after a last line without a newline.
    start = nl == std::string::npos ? lowerText.size() + 1 : nl + 1;
    line = trim(line.substr(0, line.find(';')));
    size_t eq = line.find('=');
    // Sections are not tracked, so an include line counts wherever it stands.
    if (eq == std::string::npos || trim(line.substr(0, eq)) != "include") continue;
    std::string rest = line.substr(eq + 1);
    size_t p = 0;
    while (p <= rest.size()) {
      size_t comma = rest.find(',', p);
      std::string item = trim(rest.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
      p = comma == std::string::npos ? rest.size() + 1 : comma + 1;
      size_t b = 0, e = item.size();
      while (b < e && item[b] == '"') ++b;
      while (e > b && item[e - 1] == '"') --e;
      item = item.substr(b, e - b);
      // Empty items, as from "include=" or a doubled comma, fail the ending test.
      if (item.ends_with(".inf") && isBareFileName(item)) names.push_back(item);
    }
  }
  return names;
}

std::string CleanWindowsPath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  // The root that ".." never climbs above: "C:\", "\\server\share\" or "\".
  std::string root;
  size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    root = p.substr(0, 2);
    i = 2;
    // "C:x" has no backslash here and stays relative to the drive's current folder, so its root is
    // not one that stops "..".
    if (i < p.size() && p[i] == '\\') root += '\\';
  } else if (p.starts_with("\\\\")) {
    size_t server = p.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : p.find('\\', server + 1);
    root = p.substr(0, share == std::string::npos ? p.size() : share) + "\\";
    i = share == std::string::npos ? p.size() : share;
  } else if (p.starts_with("\\")) {
    root = "\\";
  }
  const bool rooted = !root.empty() && root.back() == '\\';
  std::vector<std::string> parts;
  while (i <= p.size()) {
    size_t sep = p.find('\\', i);
    std::string part = p.substr(i, sep == std::string::npos ? std::string::npos : sep - i);
    i = sep == std::string::npos ? p.size() + 1 : sep + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Unrooted paths keep the ".." they cannot resolve: "a\..\..\b.inf" drops a, keeps one ".."
      // and becomes "..\b.inf". Rooted paths discard it.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = root;
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
  if (out.empty()) out = ".";
  return out;
}

std::string WindowsDir(const std::string& path) {
  std::string p = CleanWindowsPath(path);
  size_t sep = p.find_last_of('\\');
  if (sep == std::string::npos) return p.size() >= 2 && p[1] == ':' ? p.substr(0, 2) : ".";
  // The backslash is kept for a root, since "C:" alone would mean the drive's current folder.
  if (sep == 0 || (sep == 2 && p[1] == ':')) return p.substr(0, sep + 1);
  return p.substr(0, sep);
}

std::string JoinWindowsPath(const std::string& dir, const std::string& name) {
  return CleanWindowsPath(dir + "\\" + name);
}

bool InfReferencesTargetDriverFileSeen(const std::string& path, std::set<std::string>& visited,
                                       const FileReader& read) {
  // Marked before reading, so INFs that include each other end the recursion. False for a known
  // path means nothing new to find: a hit would already have stopped the whole search. The key is
  // cleaned and lowered so that two spellings of a path count as one.
  if (!visited.insert(LowerASCII(CleanWindowsPath(path))).second) return false;
  auto bytes = read(path);
  if (!bytes) return false;
  const std::string text = LowerASCII(InfBytesToString(*bytes));
  // A mention anywhere in the text counts, comments included.
  if (text.find(kTargetDriverFile) != std::string::npos) return true;
  const std::string dir = WindowsDir(path);
  for (const auto& name : IncludedINFs(text))
    if (InfReferencesTargetDriverFileSeen(JoinWindowsPath(dir, name), visited, read)) return true;
  return false;
}

bool InfReferencesTargetDriverFile(const std::string& path, const FileReader& read) {
  // A fresh set for each call: with a shared one, a second INF including an already visited file
  // would get false.
  std::set<std::string> visited;
  return InfReferencesTargetDriverFileSeen(path, visited, read);
}

}  // namespace portmend
