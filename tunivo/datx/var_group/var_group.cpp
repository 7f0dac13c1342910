/*
 * Turns a sheet of variable groups into a tree of titled items and a map from column number to OD
 * keys. GetVarGroup builds both from the merged cells and the rows, CheckVarGroup compares them,
 * and AddModbusGroup adds an extra column taken from the object table. The comma-separated column
 * numbers in an item's Key are the link between tree and map, so code that adds a column to Data
 * must also add it to a Key.
 */
#include "tunivo/datx/var_group/var_group.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tunivo/datx/params/column_groups.h"
#include "tunivo/datx/params/number.h"

namespace tunivo::datx::var_group {

const utilx::Error ErrNotMatch = utilx::Error::New("var group data and items not match");

utilx::Result<VarGroup> GetVarGroup(params::RowIter& rows, const std::vector<xlsx::MergeCell>& merges) {
  auto groups = params::ColumnGroups(merges, "[GetVarGroup] Get Axis", true);
  VarGroup out;
  std::vector<std::string> captions;
  if (rows.Next() && rows.Next()) {
    auto got = rows.Columns();
    if (!got) return utilx::Fail(got.error());
    captions = std::move(*got);
  }
  // The subscript creates an empty list, so a column within the caption row appears in Data even
  // without keys, and CheckVarGroup then expects an item for it.
  for (size_t c = 0; c < captions.size(); ++c) out.Data[static_cast<int64_t>(c)];
  auto caption = [&](int c) {
    return c >= 0 && static_cast<size_t>(c) < captions.size() ? captions[c] : std::string();
  };

  for (const auto& g : groups) {
    if (g.Title.empty()) continue;
    VarGroupTreeItem item;
    item.Title = g.Title;
    item.Key = fmt::format("{}", fmt::join(g.Columns, ","));
    item.Index = g.Columns.empty() ? 0 : g.Columns.front();
    if (g.Columns.size() > 1) {
      // Skips the whole group, not just the child: with columns 1 and 2 and no caption in column
      // 1, neither column gets an item.
      if (caption(g.Columns.front()).empty()) continue;
      for (int c : g.Columns) item.Children.push_back({caption(c), std::to_string(c), true, c, {}});
    }
    out.Items.push_back(std::move(item));
  }
  // Left to right by first column; later code and the JSON keep this order.
  std::stable_sort(out.Items.begin(), out.Items.end(),
                   [](const VarGroupTreeItem& a, const VarGroupTreeItem& b) { return a.Index < b.Index; });

  while (rows.Next()) {
    auto got = rows.Columns();
    if (!got) return utilx::Fail(got.error());
    for (size_t c = 0; c < got->size(); ++c) {
      // Empty cells are passed over but still counted, so a row of "" and "607B00" adds 0x607B00
      // to column 1.
      if ((*got)[c].empty()) continue;
      auto v = params::ParseUint((*got)[c], 16);
      if (!v) return utilx::Fail(v.error());
      out.Data[static_cast<int64_t>(c)].push_back(*v);
    }
  }
  return out;
}

utilx::Status CheckVarGroup(const VarGroup& g) {
  std::set<int64_t> known;
  for (const auto& item : g.Items) {
    size_t start = 0;
    while (true) {
      size_t comma = item.Key.find(',', start);
      auto v =
          params::ParseInt(item.Key.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 10);
      if (!v) return utilx::Fail(v.error());
      known.insert(*v);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (const auto& [col, _] : g.Data) {
    if (!known.contains(col)) return utilx::Fail(ErrNotMatch);
  }
  return utilx::Ok();
}

void AddModbusGroup(VarGroup& g, const params::IXMap& ixs) {
  auto it = std::find_if(g.Items.begin(), g.Items.end(), [](const VarGroupTreeItem& i) { return i.Title == "RS485"; });
  if (it == g.Items.end()) return;
  std::string old = it->Key;
  // Extending the key keeps CheckVarGroup satisfied once Data has the Modbus column: "3" becomes
  // "3,100". Another call would extend it and add both children again, so call this once per
  // group.
  it->Key = old + "," + std::to_string(kModbusColumn);
  it->Children.push_back({"cfg", old, true, it->Index, {}});
  it->Children.push_back({"modbus", std::to_string(kModbusColumn), true, kModbusColumn, {}});
  // In key order, so the group reads the same on every load.
  auto& data = g.Data[kModbusColumn];
  data.clear();
  for (const auto& [key, ix] : ixs) {
    if (!ix.ModBusAddr.empty() && ix.ModBusAddr != "N") data.push_back(static_cast<uint64_t>(key));
  }
}

nlohmann::ordered_json ToJson(const VarGroupTreeItem& item) {
  nlohmann::ordered_json j;
  j["title"] = item.Title;
  j["key"] = item.Key;
  j["read_only"] = item.ReadOnly;
  j["Index"] = item.Index;
  if (!item.Children.empty()) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& c : item.Children) a.push_back(ToJson(c));
    j["children"] = a;
  }
  return j;
}

nlohmann::ordered_json ToJson(const VarGroup& g) {
  nlohmann::ordered_json j;
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& i : g.Items) items.push_back(ToJson(i));
  // No items are written as null, not as an empty array.
  j["items"] = g.Items.empty() ? nlohmann::ordered_json(nullptr) : items;
  // Column numbers as decimal texts, in numeric order.
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  for (const auto& [col, keys] : g.Data) {
    data[std::to_string(col)] = nlohmann::ordered_json(keys);
  }
  j["data"] = data;
  return j;
}

}  // namespace tunivo::datx::var_group
