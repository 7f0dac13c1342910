/*
 * Turns the Config sheet into key, value and comment records and, on request, a record's JSON
 * value into numeric OD keys. GetDatCfg stores the value as plain text, so malformed JSON comes to
 * light when ToUserUnitODs is called, not when the sheet is read. Wrong JSON shapes are returned
 * as errors, while key texts that cannot be read become 0.
 */
#include "tunivo/datx/dat_cfg/dat_cfg.h"

#include "tunivo/datx/params/number.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"

namespace tunivo::datx::dat_cfg {

namespace {

// A missing or null key gives an empty list. Anything else must be an array of strings; a single
// wrong element fails the whole list.
utilx::Result<std::vector<std::string>> TextList(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::vector<std::string>{};
  const auto& v = j.at(key);
  if (!v.is_array()) return utilx::Fail(utilx::Error::New(std::string("json: cannot unmarshal into field ") + key));
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return utilx::Fail(utilx::Error::New(std::string("json: cannot unmarshal into field ") + key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// "607A00" gives 0x607A00 and "xyz" gives 0, so the result keeps the length and order of the
// input.
std::vector<int64_t> Keys(const std::vector<std::string>& texts) {
  std::vector<int64_t> out;
  for (const auto& t : texts) {
    auto v = params::ParseInt(t, 16);
    out.push_back(v ? *v : 0);
  }
  return out;
}

}  // namespace

utilx::Result<DatUserUnitCfg> ParseUserUnitCfg(const std::string& value) {
  auto parsed = utilx::ParseJson<nlohmann::json>(value);
  if (!parsed) return utilx::Fail(parsed.error());
  const nlohmann::json j = std::move(*parsed);
  if (!j.is_object()) return utilx::Fail(utilx::Error::New("json: cannot unmarshal into DatUserUnitCfg"));
  DatUserUnitCfg cfg;
  auto p = TextList(j, "position");
  if (!p) return utilx::Fail(p.error());
  auto s = TextList(j, "speed");
  if (!s) return utilx::Fail(s.error());
  auto a = TextList(j, "acceleration");
  if (!a) return utilx::Fail(a.error());
  cfg.Position = std::move(*p);
  cfg.Speed = std::move(*s);
  cfg.Acc = std::move(*a);
  return cfg;
}

utilx::Result<std::shared_ptr<DatUserUnitODs>> DatCfg::ToUserUnitODs() const {
  auto cfg = ParseUserUnitCfg(Value);
  if (!cfg) return utilx::Fail(cfg.error());
  auto ods = std::make_shared<DatUserUnitODs>();
  ods->Position = Keys(cfg->Position);
  ods->Speed = Keys(cfg->Speed);
  ods->Acc = Keys(cfg->Acc);
  return ods;
}

utilx::Result<std::vector<DatCfg>> GetDatCfg(params::RowIter& rows) {
  std::vector<DatCfg> out;
  // Skips the heading row; a sheet without rows gives an empty list, not an error.
  if (!rows.Next()) return out;
  while (rows.Next()) {
    auto cells = rows.Columns();
    if (!cells) {
      utilx::logx::Structured()->Error("GetDatCfg", utilx::logx::Args("err", cells.error()));
      return utilx::Fail(cells.error());
    }
    // A row without a value cell ends the table, and rows below it are not read.
    if (cells->size() < 2) break;
    out.push_back({(*cells)[0], (*cells)[1], cells->size() > 2 ? (*cells)[2] : std::string()});
  }
  return out;
}

nlohmann::ordered_json ToJson(const DatCfg& c) {
  return nlohmann::ordered_json{{"key", c.Key}, {"value", c.Value}, {"comment", c.Comment}};
}

nlohmann::ordered_json ToJson(const std::vector<DatCfg>& cs) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& c : cs) a.push_back(ToJson(c));
  return a;
}

}  // namespace tunivo::datx::dat_cfg
