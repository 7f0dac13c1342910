/*
 * Reads the rows of a menu sheet into a two-level tree and renders that tree as JSON. A row whose
 * first cell is filled opens a top entry and turns its remaining cells into that entry's first
 * child; rows with an empty first cell add children to the entry opened last. Whether an entry is
 * itself a leaf depends on its final number of children, so it is finished only when the next one
 * opens or reading ends.
 */
#include "tunivo/datx/func/func.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utilx/logx/logger.h"

namespace tunivo::datx::func {

namespace lg = utilx::logx;

namespace {

std::string RowText(const std::vector<std::string>& cells) { return fmt::format("[{}]", fmt::join(cells, " ")); }

// A menu entry with one unlabelled child is itself the leaf.
void Finish(DatFunction& top) {
  // A row "Modes", "", "md" leaves one child without a label, so its key and codes move up to
  // "Modes". A single child with a label stays nested.
  if (top.Children.size() == 1 && top.Children[0].Label.empty()) {
    top.Key = top.Children[0].Key;
    top.Codes = top.Children[0].Codes;
    // Clearing destroys the child, so its key and codes have to be copied out first.
    top.Children.clear();
  }
}

// Starting with one empty string means "a," gives "a" and "", and an empty cell gives one empty
// code.
std::vector<std::string> Codes(std::string_view cell) {
  static constexpr std::string_view kWideComma = "\xEF\xBC\x8C";  // U+FF0C
  std::vector<std::string> out(1);
  for (size_t i = 0; i < cell.size();) {
    if (cell[i] == ',' || cell.substr(i).starts_with(kWideComma)) {
      i += cell[i] == ',' ? 1 : kWideComma.size();
      out.emplace_back();
      continue;
    }
    out.back() += cell[i++];
  }
  return out;
}

nlohmann::ordered_json ListOrNull(const std::vector<std::string>& v) {
  if (v.empty()) return nullptr;
  return v;
}

}  // namespace

utilx::Result<std::vector<DatFunction>> GetDatFunc(params::RowIter& rows) {
  std::vector<DatFunction> out;
  if (!rows.Next()) return out;
  while (rows.Next()) {
    auto got = rows.Columns();
    if (!got) {
      lg::Structured()->Error("[GetDatFunc] Get Columns", lg::Args("err", got.error()));
      return utilx::Fail(got.error());
    }
    const auto& cells = *got;
    if (cells.empty()) break;
    // Key and label are read from the second and third cells, so shorter rows are logged and
    // passed over without failing the load.
    if (cells.size() < 3) {
      lg::Structured()->Error("[GetDatFunc] Invalid row length", lg::Args("length", cells.size()));
      continue;
    }
    // A missing fourth cell gives no codes at all, which becomes null in the JSON.
    DatFunction child{cells[2], cells[1], {}, cells.size() > 3 ? Codes(cells[3]) : std::vector<std::string>{}};
    if (!cells[0].empty()) {
      if (!out.empty()) Finish(out.back());
      DatFunction top;
      top.Label = cells[0];
      top.Children.push_back(std::move(child));
      out.push_back(std::move(top));
      continue;
    }
    if (out.empty()) {
      lg::Structured()->Error("[GetDatFunc] Function is nil, but row has data", lg::Args("row", RowText(cells)));
      continue;
    }
    lg::Structured()->Debug("GetDatFunc", lg::Args("row", RowText(cells)));
    out.back().Children.push_back(std::move(child));
  }
  if (!out.empty()) Finish(out.back());
  return out;
}

nlohmann::ordered_json ToJson(const DatFunction& f) {
  nlohmann::ordered_json j;
  j["key"] = f.Key;
  j["label"] = f.Label;
  j["children"] = f.Children.empty() ? nlohmann::ordered_json(nullptr) : ToJson(f.Children);
  j["codes"] = ListOrNull(f.Codes);
  return j;
}

nlohmann::ordered_json ToJson(const std::vector<DatFunction>& fs) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& f : fs) a.push_back(ToJson(f));
  return a;
}

}  // namespace tunivo::datx::func
