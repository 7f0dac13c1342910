#include "tools/datgen/workbook_out.h"

#include <charconv>
#include <ctime>

#include <xlsxwriter.h>

namespace datgen {

bool IsPlainDecimal(const std::string& text) {
  // Digits with an optional minus and one inner point, short enough to stay
  // exact as a double: "-12", "0.5", "100". Leading zeros ("00", "0010")
  // would not survive as numbers, so such texts stay strings.
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  size_t digits = 0, point = std::string::npos;
  size_t start = i;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && point == std::string::npos && i > start && i + 1 < text.size()) {
      point = i;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15) return false;
  size_t intEnd = point == std::string::npos ? text.size() : point;
  if (text[start] == '0' && intEnd - start > 1) return false;
  if (text == "-0") return false;
  return true;
}

namespace {

utilx::Error LxwError(const std::string& what, lxw_error e) {
  return utilx::Errorf("%s: %s", what, lxw_strerror(e));
}

}  // namespace

utilx::Status WriteWorkbookFile(const std::string& path, const std::vector<SheetOut>& sheets) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) return utilx::Fail(utilx::Errorf("create workbook %s", path));
  // A fixed creation time keeps the generated files identical from build to
  // build, so the embedded table only changes when a source does.
  lxw_doc_properties props{};
  props.created = 1577836800;  // 2020-01-01
  workbook_set_properties(wb, &props);

  utilx::Error err;
  for (const auto& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
    if (!ws) {
      err = utilx::Errorf("add sheet '%s'", sheet.name);
      break;
    }
    for (size_t r = 0; r < sheet.rows.size() && !err; ++r) {
      for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
        const std::string& text = sheet.rows[r][c];
        if (text.empty()) continue;
        lxw_error e;
        if (IsPlainDecimal(text)) {
          double v = 0;
          std::from_chars(text.data(), text.data() + text.size(), v);
          e = worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), v, nullptr);
        } else {
          e = worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), text.c_str(), nullptr);
        }
        if (e != LXW_NO_ERROR) {
          err = LxwError("sheet '" + sheet.name + "' cell", e);
          break;
        }
      }
    }
    for (const auto& m : sheet.merges) {
      if (err) break;
      size_t colon = m.find(':');
      std::string a = m.substr(0, colon), b = colon == std::string::npos ? m : m.substr(colon + 1);
      lxw_row_t r1 = lxw_name_to_row(a.c_str()), r2 = lxw_name_to_row(b.c_str());
      lxw_col_t c1 = lxw_name_to_col(a.c_str()), c2 = lxw_name_to_col(b.c_str());
      std::string top;
      if (r1 < sheet.rows.size() && c1 < sheet.rows[r1].size()) top = sheet.rows[r1][c1];
      lxw_error e = worksheet_merge_range(ws, r1, c1, r2, c2, top.c_str(), nullptr);
      if (e != LXW_NO_ERROR) err = LxwError("sheet '" + sheet.name + "' merge " + m, e);
    }
    if (err) break;
  }
  // The workbook must be closed on every path: closing frees it.
  lxw_error closed = workbook_close(wb);
  if (err) return utilx::Fail(err);
  if (closed != LXW_NO_ERROR) return utilx::Fail(LxwError("write " + path, closed));
  return utilx::Ok();
}

}  // namespace datgen
