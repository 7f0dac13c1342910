/*
 * Turns a formula text of many lines into a Formula made of rule groups, and writes such records
 * as JSON. NewFormula cuts the text at newlines and hands each line to AddRule, which opens a
 * group or files the line in the last one; the first bad line ends the parse with its error. Build
 * has to run after the last line, because RAW gets its place at the front or the end of a group's
 * finished unit list. The ToJson overloads only read the result.
 */
#include "tunivo/datx/params/formula/formula.h"

#include <algorithm>
#include <cctype>

#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::datx::params::formula {

const utilx::Error ErrNGFormula = utilx::Error::New("NG_FORMULA");

namespace {

// The first "[...]" group anywhere in the line (no "]" inside).
std::string_view FirstBracketGroup(std::string_view line) {
  // The brackets stay in the result, so an empty view can only mean that no group was found: even
  // "[]" comes back as two characters.
  size_t open = line.find('[');
  if (open == std::string_view::npos) return {};
  size_t close = line.find(']', open + 1);
  if (close == std::string_view::npos) return {};
  return line.substr(open, close - open + 1);
}

bool IsHexTrigger(std::string_view head) {
  // At least one character must stand between the brackets. Without the size test "[]" would pass
  // as a trigger, since all_of is true for an empty range.
  if (head.size() < 3 || head.front() != '[' || head.back() != ']') return false;
  std::string_view in = head.substr(1, head.size() - 2);
  return std::all_of(in.begin(), in.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

void AppendUnique(std::vector<std::string>& list, const std::vector<std::string>& add) {
  for (const auto& u : add) {
    if (std::find(list.begin(), list.end(), u) == list.end()) list.push_back(u);
  }
}

nlohmann::ordered_json ListOrNull(const std::vector<std::string>& v) {
  if (v.empty()) return nullptr;
  return v;
}

nlohmann::ordered_json MapJson(const std::map<std::string, std::string>& m) {
  // Starting from object() makes an empty map come out as {} and not as null.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

}  // namespace

std::vector<std::string> decodeUNIT(std::string_view head) {
  if (!head.empty() && head.front() == '[') head.remove_prefix(1);
  if (!head.empty() && head.back() == ']') head.remove_suffix(1);
  std::vector<std::string> out;
  size_t start = 0;
  // Each space ends an item, so two spaces in a row give an empty name, and an empty head gives
  // one empty name.
  while (true) {
    size_t sp = head.find(' ', start);
    out.emplace_back(head.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return out;
}

utilx::Status Formula::AddRule(size_t index, std::string_view raw) {
  std::string_view line = utilx::Trim(utilx::Trim(raw, "\r"), "\t");
  if (line.empty()) return utilx::Ok();

  std::string_view head;
  if (line == "else") {
    head = "else";
  } else {
    head = FirstBracketGroup(line);
    if (head.empty()) {
      utilx::logx::Structured()->Error("formula unit matches fail txt !=1 ", utilx::logx::Args("rule", line));
      return utilx::Fail(ErrNGFormula);
    }
  }
  // index counts empty lines too, so this holds only for the very first line of the text. The
  // group's own FirstRaw is worked out in Build from its first rule.
  if (index == 0 && line == "[RAW]N") FirstRaw = true;

  std::string_view expr = line;
  // Only a head at the very start is cut off: "[RAW rpm]N*2" leaves "N*2", while a line with its
  // head further in stays whole.
  if (line.starts_with(head)) expr = line.substr(head.size());

  bool trigger = head == "else" || IsHexTrigger(head);
  // A rule before any trigger opens a group as well, with its own line as TriggerFormula. It then
  // goes on to be filed as that group's first rule, whereas a trigger line ends here.
  if (trigger || FormulaRules.empty()) {
    auto g = std::make_shared<FormulaRule>();
    g->TriggerFormula = std::string(line);
    g->HasTrigger = trigger;
    FormulaRules.push_back(std::move(g));
    if (trigger) return utilx::Ok();
  }
  FormulaRule& g = *FormulaRules.back();
  g.UnitRules[std::string(head)] = std::string(expr);
  g.RulesRaw.emplace_back(line);
  AppendUnique(g.IxUnits, decodeUNIT(head));
  return utilx::Ok();
}

void Formula::Build() {
  for (auto& g : FormulaRules) {
    // A trigger without rules keeps an empty unit list instead of getting a lone RAW.
    if (g->RulesRaw.empty()) continue;
    g->FirstRaw = g->RulesRaw.front() == "[RAW]N";
    // RAW is taken out first so that it is listed once: RAW, rpm becomes rpm, RAW unless the group
    // starts with "[RAW]N".
    std::erase(g->IxUnits, std::string("RAW"));
    if (g->FirstRaw) {
      g->IxUnits.insert(g->IxUnits.begin(), "RAW");
    } else {
      g->IxUnits.push_back("RAW");
    }
  }
}

utilx::Result<std::shared_ptr<Formula>> NewFormula(std::string_view text) {
  if (text.empty()) return std::shared_ptr<Formula>();
  auto f = std::make_shared<Formula>();
  size_t index = 0;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // A text that ends in a newline gives one more, empty line here, which AddRule skips.
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto st = f->AddRule(index, line); !st) return utilx::Fail(st.error());
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++index;
  }
  f->Build();
  return f;
}

nlohmann::ordered_json ToJson(const FormulaRule& r) {
  nlohmann::ordered_json j;
  j["unit_trigger_formula"] = r.TriggerFormula;
  j["has_trigger"] = r.HasTrigger;
  j["ix_units_rules"] = MapJson(r.UnitRules);
  j["RulesRaw"] = ListOrNull(r.RulesRaw);
  j["fr"] = r.FirstRaw;
  // Written without ListOrNull: a group without units gives [] here, but null for RulesRaw.
  j["ix_units"] = r.IxUnits;
  return j;
}

nlohmann::ordered_json ToJson(const Formula& f) {
  nlohmann::ordered_json j;
  j["base_unit"] = f.BaseUnit;
  j["units"] = ListOrNull(f.Units);
  j["fr"] = f.FirstRaw;
  j["rules"] = MapJson(f.Rules);
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& g : f.FormulaRules) groups.push_back(ToJson(*g));
  j["formula_rules"] = f.FormulaRules.empty() ? nlohmann::ordered_json(nullptr) : groups;
  j["od"] = f.OD;
  return j;
}

nlohmann::ordered_json ToJson(const std::shared_ptr<const Formula>& f) {
  if (!f) return nullptr;
  return ToJson(*f);
}

}  // namespace tunivo::datx::params::formula
