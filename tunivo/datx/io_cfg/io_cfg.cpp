/*
 * Turns a sheet into one value list per head, with numbers for six-digit hexadecimal cells and
 * text for the rest, and renders the lists as JSON. Reading stops at the first empty row.
 */
#include "tunivo/datx/io_cfg/io_cfg.h"

#include "tunivo/datx/params/number.h"

namespace tunivo::datx::io_cfg {

utilx::Result<IoCFG> GetIoCFG(params::RowIter& rows) {
  IoCFG out;
  if (!rows.Next()) return out;
  auto heads = rows.Columns();
  if (!heads) return utilx::Fail(heads.error());
  // Creates every list up front, so a head without data rows still shows up, as null in the JSON.
  for (const auto& h : *heads) out[h];
  while (rows.Next()) {
    auto cells = rows.Columns();
    if (!cells) return utilx::Fail(cells.error());
    if (cells->empty()) break;
    for (size_t c = 0; c < heads->size(); ++c) {
      auto& list = out[(*heads)[c]];
      // Short rows are padded so that equal positions in all lists belong to the same row.
      if (c >= cells->size()) {
        list.emplace_back(std::string());
        continue;
      }
      const std::string& cell = (*cells)[c];
      if (cell.size() == 6) {
        if (auto v = params::ParseInt(cell, 16, 32)) {
          list.emplace_back(*v);
          continue;
        }
      }
      list.emplace_back(cell);
    }
  }
  return out;
}

nlohmann::ordered_json ToJson(const IoCFG& cfg) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [head, values] : cfg) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& v : values) std::visit([&](const auto& x) { a.push_back(x); }, v);
    j[head] = values.empty() ? nlohmann::ordered_json(nullptr) : a;
  }
  return j;
}

}  // namespace tunivo::datx::io_cfg
