#pragma once
// Front-panel groups of the "Panel_Group" sheet.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/rows.h"

namespace tunivo::datx::panel {

struct IxPanel {
  std::string Name;
  std::string Key;
  std::string Label;
  std::vector<int64_t> IXs;
  std::map<int64_t, std::string> Segment;
};

// A one-cell row is a heading "code label...", a two-cell row a display
// code and an OD key in hexadecimal; an empty row ends the sheet.
utilx::Result<std::vector<IxPanel>> GetPanelIXs(params::RowIter& rows);

nlohmann::ordered_json ToJson(const IxPanel& p);
nlohmann::ordered_json ToJson(const std::vector<IxPanel>& ps);

}  // namespace tunivo::datx::panel
