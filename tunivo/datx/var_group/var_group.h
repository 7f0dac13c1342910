#pragma once
// Variable groups of the "Variable_Group" sheet: merged titles in row 1,
// captions in row 2, OD keys per column below.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/dat_ix.h"
#include "tunivo/datx/params/rows.h"
#include "xlsx/xlsx.h"

namespace tunivo::datx::var_group {

extern const utilx::Error ErrNotMatch;  // "var group data and items not match"

// The column number that stands for the Modbus group.
inline constexpr int64_t kModbusColumn = 100;

struct VarGroupTreeItem {
  std::string Title;
  std::string Key;
  bool ReadOnly = true;
  int64_t Index = 0;
  std::vector<VarGroupTreeItem> Children;
};

struct VarGroup {
  std::vector<VarGroupTreeItem> Items;
  std::map<int64_t, std::vector<uint64_t>> Data;
};

utilx::Result<VarGroup> GetVarGroup(params::RowIter& rows, const std::vector<xlsx::MergeCell>& merges);
// Every column with data must belong to a top-level item.
utilx::Status CheckVarGroup(const VarGroup& g);
// Extends the item titled "RS485" by the objects that have a Modbus address.
void AddModbusGroup(VarGroup& g, const params::IXMap& ixs);

nlohmann::ordered_json ToJson(const VarGroupTreeItem& item);
nlohmann::ordered_json ToJson(const VarGroup& g);

}  // namespace tunivo::datx::var_group
