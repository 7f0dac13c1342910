#pragma once
// Unit-conversion formulas of object rows. A formula text is a list of rule
// lines ("[RAW rpm]N*2") grouped under trigger lines ("[609103]=0"); the
// records travel to the front end as JSON, which evaluates them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilx/error.h"

namespace tunivo::datx::params::formula {

// A formula line without a bracketed head.
extern const utilx::Error ErrNGFormula;  // "NG_FORMULA"

struct FormulaRule {
  std::string TriggerFormula;
  bool HasTrigger = false;
  std::map<std::string, std::string> UnitRules;
  std::vector<std::string> RulesRaw;
  bool FirstRaw = false;
  std::vector<std::string> IxUnits;
};

struct Formula {
  std::string BaseUnit;
  std::vector<std::string> Units;
  bool FirstRaw = false;
  std::map<std::string, std::string> Rules;
  std::vector<std::shared_ptr<FormulaRule>> FormulaRules;
  int64_t OD = 0;

  // Adds one line; index is the line's position in the whole text.
  utilx::Status AddRule(size_t index, std::string_view line);
  // Finishes every group's unit list and FirstRaw after the last line.
  void Build();
};

// Parses a formula text. An empty text gives no formula (nullptr).
utilx::Result<std::shared_ptr<Formula>> NewFormula(std::string_view text);

// The unit names of a rule head: "[RAW rpm]" gives RAW, rpm.
std::vector<std::string> decodeUNIT(std::string_view head);

nlohmann::ordered_json ToJson(const FormulaRule& r);
nlohmann::ordered_json ToJson(const Formula& f);
// JSON null for no formula.
nlohmann::ordered_json ToJson(const std::shared_ptr<const Formula>& f);

}  // namespace tunivo::datx::params::formula
