/*
 * Builds the texts that tie project files to the program, and works out the folder for user data;
 * nothing here writes a file. A desktop entry is made in layers: the text is checked, the program
 * path is quoted as a launcher argument, and the result is escaped as a string value. The entry
 * and the mime package meet through the same mime type constant, so both must keep using it. An
 * existing defaults list is edited line by line, so that what the user or other programs put there
 * survives.
 */
#include "tunivo/osx/desktop_entry.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "tunivo/osx/xdg_dirs.h"

namespace tunivo::osx {

namespace {

// Decodes each character in full instead of just matching byte patterns, because some well-formed
// patterns still stand for forbidden values.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xE4 starts three bytes. A stray continuation byte
    // such as 0x80 matches no pattern, gets 0 and is refused.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t r = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      r = (r << 6) | (cc & 0x3F);
    }
    // The smallest value that needs each length. C0 AF decodes to 0x2F, which fits in one byte, so
    // this overlong form is refused, as are surrogates and values above 0x10FFFF.
    static const uint32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (len > 1 && (r < minFor[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF))) return false;
    i += len;
  }
  return true;
}

// Tab, line feed and carriage return pass because escapeValue has an escape for them; other
// control characters, zero bytes included, have no written form here.
utilx::Status checkWritable(std::string_view s) {
  if (!validUtf8(s)) return utilx::Fail(ErrUnwritableInEntry);
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return utilx::Fail(ErrUnwritableInEntry);
  return utilx::Ok();
}

// The escapes of a string value; a leading blank is kept as "\s".
std::string escapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Blanks after the equals sign are ignored when an entry is read, so a plain leading one
        // would be lost; later blanks can stay as they are.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 cannot hold most control characters, so they are dropped without an error. Line
        // breaks go too: "a\nb" becomes "ab".
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

}  // namespace

// Two layers are applied, quoting first and string escapes second. A dollar sign becomes \$ in the
// quoting and \\$ in the entry; swapping the steps would leave the quoting's backslashes to be
// eaten by the reader's first pass.
utilx::Result<std::string> QuoteExecArg(std::string_view arg) {
  if (auto st = checkWritable(arg); !st) return utilx::Fail(st.error());
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent, not a field code
    quoted += c;
  }
  quoted += '"';
  // The string-value escapes apply before the quoting when the entry is read.
  return escapeValue(quoted);
}

utilx::Result<std::string> DesktopEntryText(std::string_view appName, const std::filesystem::path& program) {
  // The name does not pass through QuoteExecArg, so it needs its own check.
  if (auto st = checkWritable(appName); !st) return utilx::Fail(st.error());
  auto exec = QuoteExecArg(program.string());
  if (!exec) return utilx::Fail(exec.error());
  // %f stands outside the quoted path, since field codes are not expanded within quotes.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %f\n"
      "MimeType={};\n"
      "NoDisplay=true\n"
      "Terminal=false\n",
      escapeValue(appName), *exec, kProjectMimeType);
}

std::string MimePackageText(std::string_view appName) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"{}\">\n"
      "    <comment>{} project</comment>\n"
      "    <glob pattern=\"*{}\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n",
      kProjectMimeType, xmlEscape(appName), kProjectExt);
}

std::string MimeAppsWithDefault(std::string_view text, std::string_view mimeType, std::string_view desktopFile) {
  constexpr std::string_view kGroup = "[Default Applications]";
  const std::string entry = fmt::format("{}={}", mimeType, desktopFile);
  std::vector<std::string_view> lines;
  // A final line feed does not produce an extra empty line. A last line without one gains it when
  // the lines are written back.
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  auto trimmed = [](std::string_view l) {
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    return l;
  };
  // A line without "=" has an empty key. Whole keys are compared, so a type that merely begins
  // alike does not match.
  auto keyOf = [&](std::string_view l) {
    l = trimmed(l);
    size_t eq = l.find('=');
    return eq == std::string_view::npos ? std::string_view() : trimmed(l.substr(0, eq));
  };

  std::string out;
  bool inGroup = false, sawGroup = false, placed = false;
  size_t groupEnd = std::string::npos;  // where in out the group's last non-blank line ends
  for (std::string_view raw : lines) {
    std::string_view l = trimmed(raw);
    if (l.starts_with("[")) {
      // Judged anew at each header, so lines for the same type in other groups are left alone.
      inGroup = l == kGroup;
      if (inGroup) sawGroup = true;
    } else if (inGroup && keyOf(l) == mimeType) {
      if (!placed) {
        out += entry;
        out += '\n';
        placed = true;
        groupEnd = out.size();
      }
      continue;  // a repeated line for the type would contradict the new one
    }
    out += raw;
    out += '\n';
    if (inGroup && !l.empty()) groupEnd = out.size();
  }
  if (placed) return out;
  if (sawGroup) {
    // groupEnd is set by now, because the group's own header counts as a non-blank line. Inserting
    // there keeps the blank lines before the next group below the new entry.
    out.insert(groupEnd, entry + "\n");
    return out;
  }
  // out is tested first because lines.back() needs at least one line. The blank line sets the new
  // group apart from what precedes it.
  if (!out.empty() && !trimmed(lines.back()).empty()) out += '\n';
  return out + std::string(kGroup) + "\n" + entry + "\n";
}

// Works on bytes, so a two-byte UTF-8 letter becomes "__". Different names can give the same
// result: "a b" and "a.b" both become "a_b".
std::string DesktopId(std::string_view appName) {
  std::string out;
  for (char c : appName) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out.empty() ? "tunivo" : out;
}

utilx::Result<std::filesystem::path> XdgDataHome() {
  // Unset, empty and relative values fall through to the home folder, which is not asked for when
  // the setting is usable.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') return std::filesystem::path(x);
  auto home = HomeDir();
  if (!home) return utilx::Fail(utilx::Error::New("no home folder for the data folder"));
  return *home / ".local" / "share";
}

}  // namespace tunivo::osx
