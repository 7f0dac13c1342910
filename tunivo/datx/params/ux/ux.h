#pragma once
// Widget descriptors of object rows: the Object_Type cell picks the kind,
// the description text lists option groups in a small grammar per kind.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/text.h"
#include "utilx/error.h"

namespace tunivo::datx::params::ux {

// Sentinels behind the widget errors; each error's text carries the line.
extern const utilx::Error ErrNGVal;      // "NG_VAL: %s"
extern const utilx::Error ErrNGRW;       // "NG_RW"
extern const utilx::Error ErrSeg5Row;    // "ng seg5 row: %s"
extern const utilx::Error ErrSeg5Start;  // "ng start seg5 row: %s"

// The widget kind: "bit", "bits", "radio", "seg5", "selects" or "num".
using Type = std::string;

struct CfgOPT {
  std::string Condition;
  std::string Key;
  std::map<std::string, std::string> OptCFG;
};

struct IxUX {
  std::string Type;  // one of the kinds above
  std::vector<std::shared_ptr<CfgOPT>> CFG;
};

// The description text of a row.
struct CommentUX {
  params::Text Text;
  // The widget for an Object_Type cell; no widget (nullptr) for an unknown
  // or empty type.
  utilx::Result<std::shared_ptr<IxUX>> ToUX(std::string_view objectType) const;
};

utilx::Result<std::vector<std::shared_ptr<CfgOPT>>> toCFG(std::string_view kind, std::string_view desc);
utilx::Result<std::vector<std::shared_ptr<CfgOPT>>> toBIT(std::string_view desc);
utilx::Result<std::vector<std::shared_ptr<CfgOPT>>> toBITs(std::string_view desc);
utilx::Result<std::vector<std::shared_ptr<CfgOPT>>> toRadio(std::string_view desc);
utilx::Result<std::vector<std::shared_ptr<CfgOPT>>> toSEG5(std::string_view desc);
utilx::Result<std::vector<std::shared_ptr<CfgOPT>>> toSelects(std::string_view desc);

struct KV {
  std::string key;
  std::string value;
};
// Splits an option line at ':' or '：'.
utilx::Result<KV> toKV(std::string_view line);
// "[digits]=digits", as in "[641002]=11".
bool isConditionTxt(std::string_view line);

nlohmann::ordered_json ToJson(const CfgOPT& o);
nlohmann::ordered_json ToJson(const IxUX& u);
// JSON null for no widget.
nlohmann::ordered_json ToJson(const std::shared_ptr<IxUX>& u);

}  // namespace tunivo::datx::params::ux
