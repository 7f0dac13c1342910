/*
 * Turns sheets of cell texts into an XLSX workbook through libxlsxwriter, either under a given
 * path or as bytes in memory. Both public functions hand the sheets to WriteTo, which opens a
 * workbook, lets WriteSheet fill in one sheet after another and closes it. The output goes to a
 * temporary file first; then one function moves it over the target, while the other reads it back
 * and deletes it. The first failure stops the remaining sheets and is the error the caller gets.
 */
#include "xlsx/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "utilx/file.h"
#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

// Only texts that the number format reproduces exactly become numbers, so a
// written workbook reads back with the same texts ("007" or "1.50" stay strings).
bool IsPlainNumber(const std::string& s, double& value) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // At least one digit must follow the optional minus, so "-" and ".5" stay strings.
  if (i == digits) return false;
  if (i < s.size() && s[i] == '.') {
    size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == frac) return false;
  }
  // Leftover characters, such as the exponent in "1E-3", rule the text out.
  if (i != s.size()) return false;
  // value is set before the last check, so it counts only when the function returns true.
  value = std::strtod(s.c_str(), nullptr);
  char buf[64];
  // 16 significant digits: "12345678901234567890" prints as "1.234567890123457E+19", which differs
  // from the text, so it is kept as a string with all its digits.
  std::snprintf(buf, sizeof buf, "%.16G", value);  // the writer's own number format
  return s == buf;
}

utilx::Error LxwError(lxw_error err, std::string_view what) {
  return utilx::Error::New(fmt::format("write workbook: {}: {}", what, lxw_strerror(err)));
}

utilx::Status WriteSheet(lxw_workbook* wb, const SheetData& sheet) {
  // With a null name the library picks a default sheet name itself.
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.empty() ? nullptr : sheet.name.c_str());
  if (ws == nullptr)
    return utilx::Fail(utilx::Error::New(fmt::format("write workbook: invalid sheet name \"{}\"", sheet.name)));
  for (size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto& row = sheet.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string& text = row[c];
      // Skipped before the range check, so empty padding beyond the last column or row is no
      // error.
      if (text.empty()) continue;
      // Must precede the casts: lxw_col_t has 16 bits, so column index 65536 would wrap to 0 and
      // land in column A.
      if (r >= static_cast<size_t>(kMaxRows) || c >= static_cast<size_t>(kMaxColumns))
        return utilx::Fail(
            utilx::Error::New(fmt::format("write workbook: sheet \"{}\": cell outside the sheet", sheet.name)));
      auto rr = static_cast<lxw_row_t>(r);
      auto cc = static_cast<lxw_col_t>(c);
      double value = 0;
      lxw_error err = IsPlainNumber(text, value) ? worksheet_write_number(ws, rr, cc, value, nullptr)
                                                 : worksheet_write_string(ws, rr, cc, text.c_str(), nullptr);
      if (err != LXW_NO_ERROR) {
        // Indexes here count from 0, cell names from 1: r = 2, c = 1 is reported as "B3".
        auto name = CoordinatesToCellName(static_cast<int>(c) + 1, static_cast<int>(r) + 1);
        return utilx::Fail(LxwError(err, fmt::format("sheet \"{}\" cell {}", sheet.name, name.value_or("?"))));
      }
    }
  }
  for (const std::string& range : sheet.merges) {
    auto colon = range.find(':');
    auto bad = [&] {
      return utilx::Fail(
          utilx::Error::New(fmt::format("write workbook: sheet \"{}\": bad merge range \"{}\"", sheet.name, range)));
    };
    // npos + 1 wraps to 0, so without this check "A1" would be parsed as both ends of a range.
    if (colon == std::string::npos) return bad();
    // The parsed pairs are column first and count from 1, while the library takes the row first
    // and counts from 0: "B3:C4" gives {2, 3} and {3, 4}, passed as 2, 1, 3, 2.
    auto first = CellNameToCoordinates(std::string_view(range).substr(0, colon));
    auto last = CellNameToCoordinates(std::string_view(range).substr(colon + 1));
    if (!first || !last) return bad();
    // An empty text with no format writes nothing, so the cells keep what the rows gave them.
    lxw_error err =
        worksheet_merge_range(ws, first->second - 1, first->first - 1, last->second - 1, last->first - 1, "", nullptr);
    if (err != LXW_NO_ERROR) return utilx::Fail(LxwError(err, fmt::format("sheet \"{}\" merge {}", sheet.name, range)));
  }
  return utilx::Ok();
}

utilx::Status WriteTo(const std::string& path, const std::vector<SheetData>& sheets) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (wb == nullptr) return utilx::Fail(utilx::Error::New(fmt::format("write workbook: cannot create \"{}\"", path)));
  utilx::Status st = utilx::Ok();
  for (const auto& sheet : sheets) {
    st = WriteSheet(wb, sheet);
    // Leaves the loop instead of returning, so that the workbook is still closed below.
    if (!st) break;
  }
  lxw_error err = workbook_close(wb);  // frees the workbook in every case
  // A sheet's own error goes first; the result of closing matters only when every sheet was
  // accepted.
  if (!st) return st;
  if (err != LXW_NO_ERROR) return utilx::Fail(LxwError(err, path));
  return utilx::Ok();
}

// A fresh, empty file of our own in the temp folder, for the writer to overwrite.
utilx::Result<std::string> TempPath(const std::string& pattern) {
  // mkstemp replaces the six X in place, so name holds the real path afterwards.
  std::string name = pattern + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0)
    return utilx::Fail(utilx::Error::New(fmt::format("write workbook: cannot create a file like \"{}\"", pattern)));
  // Only the descriptor is given up; the file stays and keeps the name taken until the caller
  // removes it.
  close(fd);
  return name;
}

}  // namespace

utilx::Status WriteWorkbook(const std::string& path, const std::vector<SheetData>& sheets) {
  // Written beside the target, synced and renamed, so neither a failure nor a
  // power cut leaves half a workbook under its name. The writer creates the
  // file itself, so it gets the usual permissions.
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one: "out.xlsx" in
  // process 41 first gives "out.xlsx.41-0.tmp".
  const std::string tmp = fmt::format("{}.{}-{}.tmp", path, getpid(), counter++);
  auto st = WriteTo(tmp, sheets);
  if (!st) {
    // A failed removal is ignored so that the caller sees the write error.
    std::error_code ignore;
    std::filesystem::remove(tmp, ignore);
    return st;
  }
  if (auto moved = utilx::MoveIntoPlace(tmp, path); !moved)
    return utilx::Fail(utilx::Wrap(moved.error(), fmt::format("write workbook: {}", moved.error().Text())));
  return utilx::Ok();
}

utilx::Result<std::vector<uint8_t>> WriteWorkbookBytes(const std::vector<SheetData>& sheets) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  auto tmp = TempPath((dir / "tunivo-xlsx").string());
  if (!tmp) return utilx::Fail(tmp.error());
  auto st = WriteTo(*tmp, sheets);
  std::vector<uint8_t> bytes;
  if (st) {
    // Opened at its end, so tellg gives the size to allocate before seeking back to read.
    std::ifstream in(*tmp, std::ios::binary | std::ios::ate);
    if (in) {
      bytes.resize(static_cast<size_t>(in.tellg()));
      in.seekg(0);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Covers both a file that did not open and a read that came up short.
    if (!in) st = utilx::Fail(utilx::Error::New("write workbook: cannot read the written file"));
  }
  // Runs before the status is checked, so the temporary file goes after a failure too.
  std::filesystem::remove(*tmp, ec);
  if (!st) return utilx::Fail(st.error());
  return bytes;
}

}  // namespace xlsx
