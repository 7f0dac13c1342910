/*
 * Collects panel groups from rows that are told apart by their cell count alone: one cell opens a
 * group, two cells add an item to the group opened last, and other counts are logged and skipped.
 * The groups can then be rendered as JSON.
 */
#include "tunivo/datx/panel/panel.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tunivo/datx/params/number.h"
#include "utilx/logx/logger.h"

namespace tunivo::datx::panel {

namespace lg = utilx::logx;

utilx::Result<std::vector<IxPanel>> GetPanelIXs(params::RowIter& rows) {
  std::vector<IxPanel> out;
  while (rows.Next()) {
    auto cells = rows.Columns();
    if (!cells) return utilx::Fail(cells.error());
    if (cells->empty()) break;
    if (cells->size() == 1) {
      const std::string& name = (*cells)[0];
      std::vector<std::string> parts;
      size_t start = 0;
      // Cuts at every single blank, so a double blank yields an empty part and the join below
      // restores the label's spacing.
      while (true) {
        size_t sp = name.find(' ', start);
        parts.push_back(name.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos) break;
        start = sp + 1;
      }
      // A heading without a blank ends reading; the groups found so far are still returned.
      if (parts.size() < 2) {
        lg::Structured()->Error("ng group ix name", lg::Args("name", name));
        break;
      }
      IxPanel p;
      p.Name = name;
      p.Key = parts[0];
      p.Label = fmt::format("{}", fmt::join(parts.begin() + 1, parts.end(), " "));
      out.push_back(std::move(p));
      continue;
    }
    // Rows before the first heading are dropped before their key is parsed, so a row of column
    // heads cannot fail the load.
    if (out.empty()) continue;
    if (cells->size() == 2) {
      auto key = params::ParseInt((*cells)[1], 16, 32);
      if (!key) return utilx::Fail(key.error());
      out.back().IXs.push_back(*key);
      // A repeated key is listed again in IXs, while Segment keeps only its last text.
      out.back().Segment[*key] = (*cells)[0];
      continue;
    }
    lg::Structured()->Error("[DAT_IX_GROUPS] Ng columns length",
                            lg::Args("columns", fmt::format("[{}]", fmt::join(*cells, " "))));
  }
  return out;
}

nlohmann::ordered_json ToJson(const IxPanel& p) {
  nlohmann::ordered_json j;
  j["Name"] = p.Name;
  j["Key"] = p.Key;
  j["Label"] = p.Label;
  j["IXs"] = p.IXs.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(p.IXs);
  nlohmann::ordered_json seg = nlohmann::ordered_json::object();
  // JSON object keys are strings, so 0x604100 becomes "6308096".
  for (const auto& [k, v] : p.Segment) seg[std::to_string(k)] = v;
  j["Segment"] = seg;
  return j;
}

nlohmann::ordered_json ToJson(const std::vector<IxPanel>& ps) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& p : ps) a.push_back(ToJson(p));
  return a;
}

}  // namespace tunivo::datx::panel
