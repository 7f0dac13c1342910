#pragma once
// Oscilloscope templates of the "Scope_AutoSettings" sheet.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/rows.h"
#include "xlsx/xlsx.h"

namespace tunivo::datx::scope_cfg {

using TrigValue = std::variant<int64_t, std::string>;

struct CFG {
  int64_t Num = 0;
  std::string TplName;
  std::map<std::string, int64_t> ChCFG;
  std::map<std::string, int64_t> SplCFG;
  std::map<std::string, TrigValue> TrigCFG;
};

// The text to read and its base: "0x..." is hexadecimal, so are channel
// and trigger-source cells; anything else decimal.
std::pair<std::string, int> getDataBase(std::string_view caption, std::string_view cell);

utilx::Result<std::vector<CFG>> GetCFGs(params::RowIter& rows, const std::vector<xlsx::MergeCell>& merges);

nlohmann::ordered_json ToJson(const CFG& c);
nlohmann::ordered_json ToJson(const std::vector<CFG>& cs);

}  // namespace tunivo::datx::scope_cfg
