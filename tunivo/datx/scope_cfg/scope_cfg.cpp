/*
 * Reads a sheet of oscilloscope templates into a list of CFG records and writes them as JSON.
 * GetCFGs uses the merged cells to learn which columns belong to which titled group, takes the
 * second row as captions, and makes one record from each row after that until an empty one. The
 * group title decides where a cell goes, and getDataBase picks the base for its number from the
 * cell and its caption.
 */
#include "tunivo/datx/scope_cfg/scope_cfg.h"

#include <algorithm>
#include <cctype>

#include "tunivo/datx/params/column_groups.h"
#include "tunivo/datx/params/number.h"
#include "utilx/text.h"

namespace tunivo::datx::scope_cfg {

// The "0x" prefix wins over the caption and is cut off, so "0x10" gives "10" in base 16. Without
// it, "10" is hexadecimal under "Trigger Source" and decimal under "Level".
std::pair<std::string, int> getDataBase(std::string_view caption, std::string_view cell) {
  if (cell.starts_with("0x")) return {std::string(cell.substr(2)), 16};
  const std::string lower = utilx::ToLower(caption);
  if (lower.find("ch") != std::string::npos || lower.find("source") != std::string::npos) {
    return {std::string(cell), 16};
  }
  return {std::string(cell), 10};
}

utilx::Result<std::vector<CFG>> GetCFGs(params::RowIter& rows, const std::vector<xlsx::MergeCell>& merges) {
  auto groups = params::ColumnGroups(merges, "[GetCFGs] Get Start Axis", false);
  std::vector<CFG> out;
  // Skips the title row, whose names come from the merged cells instead. A sheet without rows
  // gives an empty list, not an error.
  if (!rows.Next()) return out;
  std::vector<std::string> captions;
  if (rows.Next()) {
    auto got = rows.Columns();
    if (!got) return utilx::Fail(got.error());
    captions = std::move(*got);
  }
  // A data row may be longer than the caption row; such cells get an empty caption.
  auto caption = [&](size_t c) { return c < captions.size() ? captions[c] : std::string(); };

  while (rows.Next()) {
    auto got = rows.Columns();
    if (!got) return utilx::Fail(got.error());
    // The first empty row ends the table, and rows below it are not read.
    if (got->empty()) break;
    CFG cfg;
    for (size_t c = 0; c < got->size(); ++c) {
      const std::string& cell = (*got)[c];
      // An empty cell leaves its key out of the map, so it differs from a cell holding 0.
      if (cell.empty()) continue;
      auto g = std::find_if(groups.begin(), groups.end(), [&](const params::ColumnGroup& g) {
        return std::find(g.Columns.begin(), g.Columns.end(), static_cast<int>(c)) != g.Columns.end();
      });
      if (g == groups.end()) continue;
      if (g->Title == "Num") {
        auto v = params::ParseInt(cell, 10, 32);
        if (!v) return utilx::Fail(v.error());
        cfg.Num = *v;
      } else if (g->Title == "Template_Name") {
        cfg.TplName = cell;
      } else if (g->Title == "Channel_Setting" || g->Title == "Sampling_Setting" || g->Title == "Trigger_Setting") {
        auto [text, base] = getDataBase(caption(c), cell);
        auto v = params::ParseInt(text, base, 32);
        // Trigger cells may be words: "rpm" does not parse and is kept as text, with the cell
        // stored whole.
        if (g->Title == "Trigger_Setting") {
          if (v) {
            cfg.TrigCFG[caption(c)] = *v;
          } else {
            cfg.TrigCFG[caption(c)] = cell;
          }
          continue;
        }
        // Channel and sampling cells must be numbers, and one bad cell fails the whole read.
        if (!v) return utilx::Fail(v.error());
        (g->Title == "Channel_Setting" ? cfg.ChCFG : cfg.SplCFG)[caption(c)] = *v;
      }
    }
    out.push_back(std::move(cfg));
  }
  return out;
}

nlohmann::ordered_json ToJson(const CFG& c) {
  nlohmann::ordered_json j;
  j["num"] = c.Num;
  j["tpl_name"] = c.TplName;
  auto ints = [](const std::map<std::string, int64_t>& m) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [k, v] : m) o[k] = v;
    return o;
  };
  j["ch_cfg"] = ints(c.ChCFG);
  j["spl_cfg"] = ints(c.SplCFG);
  nlohmann::ordered_json t = nlohmann::ordered_json::object();
  // Writes a JSON number or string, whichever the variant holds.
  for (const auto& [k, v] : c.TrigCFG) std::visit([&](const auto& x) { t[k] = x; }, v);
  j["trig_cfg"] = t;
  return j;
}

nlohmann::ordered_json ToJson(const std::vector<CFG>& cs) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& c : cs) a.push_back(ToJson(c));
  return a;
}

}  // namespace tunivo::datx::scope_cfg
