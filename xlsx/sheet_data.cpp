#include "xlsx/sheet_data.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "xlsx/xml_scanner.h"

namespace xlsx::detail {
namespace {

const std::string kEmpty;

utilx::Error BadSheet(std::string_view part, std::string_view what) {
  return utilx::Wrap(ErrBadXml, fmt::format("xlsx: part {}: {}", part, what));
}

bool ParseInt(std::string_view s, long long& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

struct CellParts {
  std::string type;
  bool hasValue = false;
  bool hasInline = false;
  std::string value;   // <v>
  std::string inlineText;  // <is>: its text and rich-text runs, phonetic runs left out
};

// The text a cell shows, from its type and stored value.
utilx::Result<std::string> CellText(CellParts& c, std::string_view part, std::span<const std::string> shared) {
  if (c.type == "inlineStr") return c.hasInline ? std::move(c.inlineText) : std::move(c.value);
  if (!c.hasValue) return std::string();
  if (c.type == "s") {
    if (c.value.empty()) return std::string();
    long long idx = -1;
    if (!ParseInt(c.value, idx) || idx < 0 || static_cast<unsigned long long>(idx) >= shared.size())
      return utilx::Fail(BadSheet(part, fmt::format("shared string index \"{}\" out of range", c.value)));
    return shared[static_cast<size_t>(idx)];
  }
  if (c.type == "b") {
    if (c.value == "1") return std::string("TRUE");
    if (c.value == "0") return std::string("FALSE");
  }
  // Numbers, errors, formula strings and dates show as stored.
  return std::move(c.value);
}

}  // namespace

const std::string& SheetData::At(int col, int row) const {
  auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const auto& r, int n) { return r.first < n; });
  if (it == rows.end() || it->first != row || col < 1 || static_cast<size_t>(col) > it->second.size()) return kEmpty;
  return it->second[static_cast<size_t>(col) - 1];
}

utilx::Result<std::vector<std::string>> ParseSharedStrings(std::string& xml, std::string_view part) {
  XmlScanner scan(std::move(xml), part);
  std::vector<std::string_view> path;
  auto at = [&](size_t depth, std::string_view name) { return path.size() > depth && path[depth] == name; };
  std::vector<std::string> out;
  for (;;) {
    auto kind = scan.Next();
    if (!kind) return utilx::Fail(kind.error());
    switch (*kind) {
      case XmlScanner::Kind::Eof:
        return out;
      case XmlScanner::Kind::Start:
        path.push_back(scan.Name());
        if (path.size() == 2 && at(1, "si")) out.emplace_back();
        break;
      case XmlScanner::Kind::End:
        path.pop_back();
        break;
      case XmlScanner::Kind::Text:
        if (!at(1, "si")) break;
        if ((path.size() == 3 && at(2, "t")) || (path.size() == 4 && at(2, "r") && at(3, "t"))) out.back() += scan.Text();
        break;
    }
  }
}

utilx::Result<SheetData> ParseSheet(std::string& xml, std::string_view part, std::span<const std::string> shared) {
  // One pass over the tokens; only the cells and merges are kept.
  XmlScanner scan(std::move(xml), part);
  std::vector<std::string_view> path;  // local names from the root down
  auto at = [&](size_t depth, std::string_view name) { return path.size() > depth && path[depth] == name; };

  SheetData out;
  bool ordered = true;
  int rowNum = 0;
  int col = 0;
  std::vector<std::string> cells;
  CellParts cell;
  std::vector<std::string> mergeRefs;  // in file order
  for (;;) {
    auto kind = scan.Next();
    if (!kind) return utilx::Fail(kind.error());
    if (*kind == XmlScanner::Kind::Eof) break;
    if (*kind == XmlScanner::Kind::Text) {
      if (path.size() < 5 || !at(1, "sheetData") || !at(3, "c")) continue;
      if (path.size() == 5 && at(4, "v")) {
        cell.value += scan.Text();
      } else if (at(4, "is") && ((path.size() == 6 && at(5, "t")) || (path.size() == 7 && at(5, "r") && at(6, "t")))) {
        cell.inlineText += scan.Text();
      }
      continue;
    }
    if (*kind == XmlScanner::Kind::Start) {
      path.push_back(scan.Name());
      if (path.size() == 3 && at(1, "sheetData") && at(2, "row")) {
        // Rows and cells without a reference follow the one before.
        if (auto r = scan.Attr("r")) {
          long long n = 0;
          if (!ParseInt(*r, n) || n < 1 || n > kMaxRows)
            return utilx::Fail(BadSheet(part, fmt::format("bad row number \"{}\"", *r)));
          rowNum = static_cast<int>(n);
        } else if (++rowNum > kMaxRows) {
          return utilx::Fail(BadSheet(part, "too many rows"));
        }
        cells.clear();
        col = 0;
      } else if (path.size() == 4 && at(1, "sheetData") && at(2, "row") && at(3, "c")) {
        if (auto r = scan.Attr("r")) {
          auto rc = CellNameToCoordinates(*r);
          if (!rc) return utilx::Fail(BadSheet(part, fmt::format("bad cell reference \"{}\"", *r)));
          col = rc->first;
        } else if (++col > kMaxColumns) {
          return utilx::Fail(BadSheet(part, "too many cells in a row"));
        }
        cell = CellParts{scan.Attr("t").value_or(""), false, false, {}, {}};
      } else if (path.size() == 5 && at(1, "sheetData") && at(3, "c")) {
        if (at(4, "v")) cell.hasValue = true;
        if (at(4, "is")) cell.hasInline = true;
      } else if (path.size() == 3 && at(1, "mergeCells") && at(2, "mergeCell")) {
        if (auto ref = scan.Attr("ref"); ref && !ref->empty()) mergeRefs.push_back(std::move(*ref));
      }
      continue;
    }
    // End of an element.
    if (path.size() == 4 && at(1, "sheetData") && at(2, "row") && at(3, "c")) {
      auto text = CellText(cell, part, shared);
      if (!text) return utilx::Fail(text.error());
      if (!text->empty()) {
        if (cells.size() < static_cast<size_t>(col)) cells.resize(static_cast<size_t>(col));
        cells[static_cast<size_t>(col) - 1] = std::move(*text);
      }
    } else if (path.size() == 3 && at(1, "sheetData") && at(2, "row") && !cells.empty()) {
      if (!out.rows.empty() && out.rows.back().first >= rowNum) ordered = false;
      out.rows.emplace_back(rowNum, std::move(cells));
      cells = {};
    }
    path.pop_back();
  }
  if (!ordered) {
    // Rare: rows out of order or repeated; later cells win, as they would be read last.
    std::map<int, std::vector<std::string>> byRow;
    for (auto& [n, texts] : out.rows) {
      auto& dst = byRow[n];
      if (dst.size() < texts.size()) dst.resize(texts.size());
      for (size_t i = 0; i < texts.size(); ++i)
        if (!texts[i].empty()) dst[i] = std::move(texts[i]);
    }
    out.rows.assign(std::make_move_iterator(byRow.begin()), std::make_move_iterator(byRow.end()));
  }

  for (auto& ref : mergeRefs) {
    MergeCell mc;
    mc.Range = std::move(ref);
    auto colon = mc.Range.find(':');
    mc.Start = mc.Range.substr(0, colon);
    mc.End = colon == std::string::npos ? mc.Start : mc.Range.substr(colon + 1);
    auto a = CellNameToCoordinates(mc.Start);
    auto b = CellNameToCoordinates(mc.End);
    if (a && b) {
      SheetData::Rect rect{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                           std::max(a->second, b->second)};
      out.rects.push_back(rect);
      mc.Value = out.At(rect.col1, rect.row1);
    }
    out.merges.push_back(std::move(mc));
  }
  return out;
}

}  // namespace xlsx::detail
