#pragma once
// Fault texts of the "Error" sheet: a row with an error code starts a fault,
// rows without one add further reasons and resolutions to it.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/rows.h"

namespace tunivo::datx::faults {

struct Fault {
  std::map<std::string, std::string> Cells;  // every other head → the row's cell
  std::vector<std::string> Reasons;
  std::vector<std::string> Resolutions;
};

utilx::Result<std::vector<Fault>> GetFaultCFG(params::RowIter& rows);

// One object per fault: its cells, "Reasons" and "Resolutions", keys sorted.
nlohmann::ordered_json ToJson(const Fault& f);
nlohmann::ordered_json ToJson(const std::vector<Fault>& fs);

}  // namespace tunivo::datx::faults
