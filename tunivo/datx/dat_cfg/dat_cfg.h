#pragma once
// The "Config" sheet: key, value and comment rows; "User_Unit" and
// "Factor_Group" carry JSON lists of OD keys.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/rows.h"

namespace tunivo::datx::dat_cfg {

struct DatUserUnitCfg {
  std::vector<std::string> Position;
  std::vector<std::string> Speed;
  std::vector<std::string> Acc;
};

struct DatUserUnitODs {
  std::vector<int64_t> Position;
  std::vector<int64_t> Speed;
  std::vector<int64_t> Acc;
};

struct DatCfg {
  std::string Key;
  std::string Value;
  std::string Comment;
  // Parses Value; a text that is no hexadecimal number counts as 0.
  utilx::Result<std::shared_ptr<DatUserUnitODs>> ToUserUnitODs() const;
};

// A JSON value {"position": [...], "speed": [...], "acceleration": [...]};
// the error carries the parser's message.
utilx::Result<DatUserUnitCfg> ParseUserUnitCfg(const std::string& value);

utilx::Result<std::vector<DatCfg>> GetDatCfg(params::RowIter& rows);

nlohmann::ordered_json ToJson(const DatCfg& c);
nlohmann::ordered_json ToJson(const std::vector<DatCfg>& cs);

}  // namespace tunivo::datx::dat_cfg
