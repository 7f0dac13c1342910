#include "xlsx/sheet_data.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "xlsx/xml.h"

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

// The text a cell shows, from its type and stored value.
utilx::Result<std::string> CellText(pugi::xml_node c, std::string_view part, std::span<const std::string> shared) {
  std::string_view type = Attr(c, "t").value();
  pugi::xml_node v = Child(c, "v");
  if (type == "inlineStr") {
    if (pugi::xml_node is = Child(c, "is")) return ItemText(is);
    return Text(v);
  }
  if (!v) return std::string();
  std::string value = Text(v);
  if (type == "s") {
    if (value.empty()) return value;
    long long idx = -1;
    if (!ParseInt(value, idx) || idx < 0 || static_cast<unsigned long long>(idx) >= shared.size())
      return utilx::Fail(BadSheet(part, fmt::format("shared string index \"{}\" out of range", value)));
    return shared[static_cast<size_t>(idx)];
  }
  if (type == "b") {
    if (value == "1") return std::string("TRUE");
    if (value == "0") return std::string("FALSE");
  }
  // Numbers, errors, formula strings and dates show as stored.
  return value;
}

}  // namespace

const std::string& SheetData::At(int col, int row) const {
  auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const auto& r, int n) { return r.first < n; });
  if (it == rows.end() || it->first != row || col < 1 || static_cast<size_t>(col) > it->second.size()) return kEmpty;
  return it->second[static_cast<size_t>(col) - 1];
}

utilx::Result<SheetData> ParseSheet(std::string& xml, std::string_view part, std::span<const std::string> shared) {
  pugi::xml_document doc;
  if (auto ok = ParseXml(xml, part, doc); !ok) return utilx::Fail(ok.error());
  pugi::xml_node ws = doc.document_element();

  SheetData out;
  bool ordered = true;
  int rowNum = 0;
  for (pugi::xml_node row = Child(Child(ws, "sheetData"), "row"); row; row = row.next_sibling()) {
    if (row.type() != pugi::node_element || LocalName(row.name()) != "row") continue;
    // Rows and cells without a reference follow the one before.
    if (pugi::xml_attribute r = Attr(row, "r")) {
      long long n = 0;
      if (!ParseInt(r.value(), n) || n < 1 || n > kMaxRows)
        return utilx::Fail(BadSheet(part, fmt::format("bad row number \"{}\"", r.value())));
      rowNum = static_cast<int>(n);
    } else {
      if (++rowNum > kMaxRows) return utilx::Fail(BadSheet(part, "too many rows"));
    }
    std::vector<std::string> cells;
    int col = 0;
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || LocalName(c.name()) != "c") continue;
      if (pugi::xml_attribute r = Attr(c, "r")) {
        auto rc = CellNameToCoordinates(r.value());
        if (!rc) return utilx::Fail(BadSheet(part, fmt::format("bad cell reference \"{}\"", r.value())));
        col = rc->first;
      } else {
        if (++col > kMaxColumns) return utilx::Fail(BadSheet(part, "too many cells in a row"));
      }
      auto text = CellText(c, part, shared);
      if (!text) return utilx::Fail(text.error());
      if (text->empty()) continue;
      if (cells.size() < static_cast<size_t>(col)) cells.resize(static_cast<size_t>(col));
      cells[static_cast<size_t>(col) - 1] = std::move(*text);
    }
    if (cells.empty()) continue;
    if (!out.rows.empty() && out.rows.back().first >= rowNum) ordered = false;
    out.rows.emplace_back(rowNum, std::move(cells));
  }
  if (!ordered) {
    // Rare: rows out of order or repeated; later cells win, as they would be read last.
    std::map<int, std::vector<std::string>> byRow;
    for (auto& [n, cells] : out.rows) {
      auto& dst = byRow[n];
      if (dst.size() < cells.size()) dst.resize(cells.size());
      for (size_t i = 0; i < cells.size(); ++i)
        if (!cells[i].empty()) dst[i] = std::move(cells[i]);
    }
    out.rows.assign(std::make_move_iterator(byRow.begin()), std::make_move_iterator(byRow.end()));
  }

  for (pugi::xml_node m = Child(Child(ws, "mergeCells"), "mergeCell"); m; m = m.next_sibling()) {
    if (m.type() != pugi::node_element || LocalName(m.name()) != "mergeCell") continue;
    MergeCell mc;
    mc.Range = Attr(m, "ref").value();
    if (mc.Range.empty()) continue;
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
