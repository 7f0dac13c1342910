/*
 * Turns the text sources of a workbook tree into tables, object records and numbers. Both parsers
 * cut the text into numbered lines, stop at the first fault with an error that names the line, and
 * return values that own their strings. SourceTree holds just its root path and goes back to the
 * disk on each call, so edited files show up in the next one. A file is read whole and parsed, and
 * a parse error gets the path put before it. Objects of the common and the own file are then
 * merged by key, while a sheet comes from one file alone.
 */
#include "tools/datgen/source.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "utilx/text.h"
namespace datgen {
namespace fs = std::filesystem;

namespace {

// Blanks and the CR of a CRLF line.
std::string_view Trim(std::string_view s) { return utilx::Trim(s, " \t\r"); }

// The views point into text, so text must outlive them. A final newline opens no extra line: "a\n"
// gives one line, "a\n\n" gives two, the second empty.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (pos < text.size()) lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

utilx::Error LineError(int line, const std::string& what) { return utilx::Errorf("line %d: %s", line, what); }

bool IsRange(std::string_view r) {
  // A1:B2 with letters then digits on both sides.
  auto cell = [](std::string_view c) {
    size_t i = 0;
    while (i < c.size() && c[i] >= 'A' && c[i] <= 'Z') ++i;
    // A cell needs at least one letter and one digit: "12" stops at i = 0 and "AB" at its end, and
    // both fail.
    if (i == 0 || i == c.size()) return false;
    for (size_t j = i; j < c.size(); ++j)
      if (c[j] < '0' || c[j] > '9') return false;
    return true;
  };
  size_t colon = r.find(':');
  return colon != std::string_view::npos && cell(r.substr(0, colon)) && cell(r.substr(colon + 1));
}

bool ParseHex(std::string_view s, uint32_t& out) {
  // Eight hexadecimal digits are the most that 32 bits hold. from_chars stops at the first
  // character that is no digit, so the end check below refuses "60G0" although "60" was read.
  if (s.empty() || s.size() > 8) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

utilx::Result<Table> ParseTable(std::string_view text) {
  Table table;
  auto lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    int lineNo = static_cast<int>(n) + 1;
    std::string_view line = Trim(lines[n]);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '@') {
      std::string_view rest = line.substr(1);
      size_t sp = rest.find_first_of(" \t");
      // Without a blank sp is npos, and substr then takes the whole rest as the word.
      std::string_view word = rest.substr(0, sp);
      std::string_view arg = sp == std::string_view::npos ? std::string_view() : Trim(rest.substr(sp));
      if (word == "merge") {
        if (!IsRange(arg)) return utilx::Fail(LineError(lineNo, "bad merge range '" + std::string(arg) + "'"));
        table.merges.emplace_back(arg);
      } else if (word == "empty" && arg.empty()) {
        // This is the one way to get a row without cells. With an argument, as in "@empty now",
        // the directive counts as unknown.
        table.rows.emplace_back();
      } else {
        return utilx::Fail(LineError(lineNo, "unknown directive '@" + std::string(word) + "'"));
      }
      continue;
    }
    // Split at unescaped bars first, trim the raw cell, then unescape: an
    // escape is never white space in its raw form, so trimming cannot eat it.
    std::vector<std::string> cells;
    std::string raw;
    // Ends the current cell: trims raw, resolves its escapes, appends the result and clears raw
    // for the next cell. A failed status must be passed on by the caller, as the cell was not
    // added.
    auto finish = [&]() -> utilx::Status {
      std::string_view t = Trim(raw);
      std::string cell;
      for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\\') {
          cell += t[i];
          continue;
        }
        // A raw cell can end in a lone backslash only when trimming took the
        // blank after it, and an escaped blank is no escape.
        if (i + 1 == t.size()) return utilx::Fail(LineError(lineNo, "unknown escape \\ "));
        char e = t[++i];
        switch (e) {
          case 'n':
            cell += '\n';
            break;
          case '|':
            cell += '|';
            break;
          case '\\':
            cell += '\\';
            break;
          case '#':
            cell += '#';
            break;
          case '@':
            cell += '@';
            break;
          default:
            return utilx::Fail(LineError(lineNo, std::string("unknown escape \\") + e));
        }
      }
      cells.push_back(std::move(cell));
      raw.clear();
      return utilx::Ok();
    };
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        // The line is already trimmed, so a backslash followed by nothing but blanks up to the
        // line end is caught here too.
        if (i + 1 == line.size()) return utilx::Fail(LineError(lineNo, "escape at end of line"));
        raw += c;
        // Both characters are copied unread. An escaped bar thus splits no cell, and the second
        // backslash of a pair cannot start an escape of its own.
        raw += line[++i];
      } else if (c == '|') {
        if (auto st = finish(); !st) return utilx::Fail(st.error());
      } else {
        raw += c;
      }
    }
    // Text after the last bar is a cell too, so n bars give n + 1 cells. Empty ones at the end are
    // then dropped: "a | | c | |" has five cells and keeps "a", "" and "c".
    if (auto st = finish(); !st) return utilx::Fail(st.error());
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    if (cells.empty()) return utilx::Fail(LineError(lineNo, "row without cells (write @empty for an empty row)"));
    table.rows.push_back(std::move(cells));
  }
  return table;
}

// Looks for "name.lang" through all fields first and for the plain name after that, so file order
// does not matter. A suffixed field with an empty value still wins over the plain one.
std::optional<std::string> ObjectRecord::Find(std::string_view name, std::string_view lang) const {
  if (!lang.empty()) {
    std::string suffixed = std::string(name) + "." + std::string(lang);
    for (const auto& [k, v] : fields)
      if (k == suffixed) return v;
  }
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

utilx::Result<std::vector<ObjectRecord>> ParseObjects(std::string_view text) {
  std::vector<ObjectRecord> records;
  std::map<uint32_t, int> seen;  // key -> line of its header
  std::string* open = nullptr;   // the value that indented lines continue
  auto lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    int lineNo = static_cast<int>(n) + 1;
    std::string_view rawLine = lines[n];
    if (!rawLine.empty() && rawLine.back() == '\r') rawLine.remove_suffix(1);
    std::string_view line = Trim(rawLine);
    // Tested before the indent, so an indented # line is a comment as well and not part of the
    // value.
    if (line.empty() || line.front() == '#') {
      // A comment or blank line ends a value that spans lines.
      open = nullptr;
      continue;
    }
    // line is not empty here, so rawLine has a first character. The indent decides before the
    // content: an indented "A = 1" or "[6040]" is more text for the open value.
    bool indented = rawLine.front() == ' ' || rawLine.front() == '\t';
    if (indented) {
      if (!open) return utilx::Fail(LineError(lineNo, "indented line continues no field"));
      // No newline goes before the first text, so a field that starts empty and goes on over two
      // lines gets "one\ntwo".
      if (!open->empty()) *open += '\n';
      *open += line;
      continue;
    }
    // open points into the fields of the last record. It is dropped before records or fields can
    // grow, since growing may move the string it points to.
    open = nullptr;
    if (line.front() == '[') {
      if (line.back() != ']') return utilx::Fail(LineError(lineNo, "bad object header"));
      std::string_view addr = line.substr(1, line.size() - 2);
      size_t colon = addr.find(':');
      uint32_t index = 0, sub = 0;
      // The limits keep the two parts apart in Key(): index moves up 8 bits and the subindex fills
      // the low 8. Without a colon the subindex stays 0.
      bool ok = ParseHex(addr.substr(0, colon), index) && index <= 0xFFFF;
      if (colon != std::string_view::npos) ok = ok && ParseHex(addr.substr(colon + 1), sub) && sub <= 0xFF;
      if (!ok) return utilx::Fail(LineError(lineNo, "bad object address '" + std::string(addr) + "'"));
      ObjectRecord rec;
      rec.index = index;
      rec.subIndex = sub;
      rec.line = lineNo;
      // Keys are compared, not the written addresses, so [6040] after [6040:00] is a duplicate.
      if (auto it = seen.find(rec.Key()); it != seen.end())
        return utilx::Fail(LineError(
            lineNo, "object " + std::string(addr) + " already defined on line " + std::to_string(it->second)));
      seen[rec.Key()] = lineNo;
      records.push_back(std::move(rec));
      continue;
    }
    // The first '=' splits the line; later ones belong to the value.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return utilx::Fail(LineError(lineNo, "expected 'Field = value'"));
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsKeyChar))
      return utilx::Fail(LineError(lineNo, "bad field name '" + std::string(key) + "'"));
    if (records.empty()) return utilx::Fail(LineError(lineNo, "field before the first object header"));
    auto& rec = records.back();
    // Names are compared with their suffix, so Object_Name and Object_Name.ZH can stand side by
    // side.
    for (const auto& f : rec.fields)
      if (f.first == key) return utilx::Fail(LineError(lineNo, "field " + std::string(key) + " given twice"));
    rec.fields.emplace_back(std::string(key), std::string(Trim(line.substr(eq + 1))));
    // Taken after the field is in place, because adding it may have moved the others.
    open = &rec.fields.back().second;
  }
  return records;
}

// Replaces whole records and never mixes fields: one that only the base record has is gone when
// over has the same key. The map's order gives the sorted result.
std::vector<ObjectRecord> MergeObjects(std::vector<ObjectRecord> base, const std::vector<ObjectRecord>& over) {
  std::map<uint32_t, ObjectRecord> byKey;
  for (auto& r : base) byKey[r.Key()] = std::move(r);
  for (const auto& r : over) byKey[r.Key()] = r;
  std::vector<ObjectRecord> out;
  out.reserve(byKey.size());
  for (auto& [k, r] : byKey) out.push_back(std::move(r));
  return out;
}

utilx::Result<std::string> ReadTextFile(const fs::path& path) {
  // Binary mode leaves CR characters in the text; the parsers strip them.
  std::ifstream in(path, std::ios::binary);
  if (!in) return utilx::Fail(utilx::Errorf("open %s", path.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return utilx::Fail(utilx::Errorf("read %s", path.string()));
  return text;
}

namespace {

// Reads and parses one source file; parse errors carry the file's name.
template <class Parse>
auto ParseFile(const fs::path& path, Parse parse) -> decltype(parse(std::string_view())) {
  auto text = ReadTextFile(path);
  if (!text) return utilx::Fail(text.error());
  // text dies with this call, which is fine only because the parsers here copy what they keep into
  // strings.
  auto parsed = parse(*text);
  if (!parsed) return utilx::Fail(utilx::Errorf("%s: %w", path.string(), parsed.error()));
  return parsed;
}

// The error_code form does not throw: a path that cannot be examined counts as absent, and so does
// a directory.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

utilx::Result<std::vector<std::string>> SourceTree::DatNames() const {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(root_ / "dats", ec), end;
  if (ec) return utilx::Fail(utilx::Errorf("list %s: %s", (root_ / "dats").string(), ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return utilx::Fail(utilx::Errorf("list %s: %s", (root_ / "dats").string(), ec.message()));
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sort for a stable result. The order is by characters:
  // "10.0" comes before "2.0".
  std::sort(names.begin(), names.end());
  return names;
}

// Without a dat.conf nothing is omitted. Several omit lines add up, and any other key is an error.
utilx::Result<std::vector<std::string>> SourceTree::DatOmits(std::string_view name) const {
  fs::path conf = root_ / "dats" / std::string(name) / "dat.conf";
  std::vector<std::string> omits;
  if (!Exists(conf)) return omits;
  auto text = ReadTextFile(conf);
  if (!text) return utilx::Fail(text.error());
  auto lines = Lines(*text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = Trim(lines[n]);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != "omit")
      return utilx::Fail(
          utilx::Errorf("%s: %w", conf.string(), LineError(static_cast<int>(n) + 1, "expected 'omit = Sheet ...'")));
    std::string_view rest = line.substr(eq + 1);
    size_t pos = 0;
    while (pos < rest.size()) {
      // Blanks and commas separate alike, in any number: " Config, Panel_Group" gives "Config"
      // from 1 to 7, then goes on at 9.
      size_t b = rest.find_first_not_of(" \t,", pos);
      if (b == std::string_view::npos) break;
      size_t e = rest.find_first_of(" \t,", b);
      if (e == std::string_view::npos) e = rest.size();
      omits.emplace_back(rest.substr(b, e - b));
      pos = e;
    }
  }
  return omits;
}

utilx::Result<std::vector<ObjectRecord>> SourceTree::DatObjects(std::string_view name) const {
  // The common file is required, the firmware's own one optional.
  auto common = ParseFile(root_ / "common" / "Parameters.od", ParseObjects);
  if (!common) return utilx::Fail(common.error());
  std::vector<ObjectRecord> own;
  fs::path ownPath = root_ / "dats" / std::string(name) / "Parameters.od";
  if (Exists(ownPath)) {
    auto parsed = ParseFile(ownPath, ParseObjects);
    if (!parsed) return utilx::Fail(parsed.error());
    own = std::move(*parsed);
  }
  return MergeObjects(std::move(*common), own);
}

utilx::Result<std::optional<Table>> SourceTree::DatSheet(std::string_view name, std::string_view sheet,
                                                         std::string_view lang) const {
  std::string s(sheet), l(lang);
  fs::path own = root_ / "dats" / std::string(name);
  fs::path common = root_ / "common";
  std::vector<fs::path> candidates{own / (s + "." + l + ".tbl"), own / (s + ".tbl")};
  // Read before any candidate is tried, so a faulty dat.conf fails each sheet of this firmware,
  // even one with its own table.
  auto omits = DatOmits(name);
  if (!omits) return utilx::Fail(omits.error());
  // An omit hides just the common files; the firmware's own table for that sheet is still found.
  if (std::find(omits->begin(), omits->end(), s) == omits->end()) {
    candidates.push_back(common / (s + "." + l + ".tbl"));
    candidates.push_back(common / (s + ".tbl"));
  }
  // The first file that exists decides. If it does not parse, the call fails instead of trying the
  // next one.
  for (const auto& p : candidates) {
    if (!Exists(p)) continue;
    auto table = ParseFile(p, ParseTable);
    if (!table) return utilx::Fail(table.error());
    return std::optional<Table>(std::move(*table));
  }
  return std::optional<Table>();
}

std::optional<int64_t> ParseSourceNumber(std::string_view s) {
  int base = 10;
  if (s.size() >= 2 && s.substr(0, 2) == "0x") {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The whole text must be used up, so "1 0" fails at the blank. A value beyond 64 signed bits
  // sets ec and gives nullopt too.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace datgen
