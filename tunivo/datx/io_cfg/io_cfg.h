#pragma once
// The "IO_Settings" sheet: one list of values per head column.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/rows.h"

namespace tunivo::datx::io_cfg {

// A cell of six hexadecimal characters is an OD key; any other cell is text.
using IoValue = std::variant<int64_t, std::string>;
using IoCFG = std::map<std::string, std::vector<IoValue>>;

utilx::Result<IoCFG> GetIoCFG(params::RowIter& rows);

nlohmann::ordered_json ToJson(const IoCFG& cfg);

}  // namespace tunivo::datx::io_cfg
