/*
 * A menu entry and its children share one recursive type.
 */
#pragma once
// The function menu of the "Function" sheet.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/rows.h"

namespace tunivo::datx::func {

// An entry that keeps its children has an empty Key and no Codes of its own; a leaf has no
// Children.
struct DatFunction {
  std::string Key;
  std::string Label;
  std::vector<DatFunction> Children;
  std::vector<std::string> Codes;
};

utilx::Result<std::vector<DatFunction>> GetDatFunc(params::RowIter& rows);

nlohmann::ordered_json ToJson(const DatFunction& f);
nlohmann::ordered_json ToJson(const std::vector<DatFunction>& fs);

}  // namespace tunivo::datx::func
