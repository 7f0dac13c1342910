/*
 * Parses the description text of a row into option groups and writes the resulting widget as JSON.
 * ToUX maps the object type to a kind, toCFG hands the text to the parser for that kind, and each
 * parser walks the lines while adding options to the group opened last. Most option lines go
 * through toKV, whose failure ends the whole parse with an error that carries the line. Since
 * state passes from line to line, the order of lines in the text matters.
 */
#include "tunivo/datx/params/ux/ux.h"

#include <cctype>

#include <fmt/format.h>

namespace tunivo::datx::params::ux {

const utilx::Error ErrNGVal = utilx::Error::New("NG_VAL");
const utilx::Error ErrNGRW = utilx::Error::New("NG_RW");
const utilx::Error ErrSeg5Row = utilx::Error::New("ng seg5 row");
const utilx::Error ErrSeg5Start = utilx::Error::New("ng start seg5 row");

namespace {

using Groups = std::vector<std::shared_ptr<CfgOPT>>;

// Yields one more piece than there are newlines, so empty text gives one empty line and a trailing
// newline gives an empty last line, which toKV rejects. The pieces are views into the input and
// must not outlive it.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Go-like integer check: an optional sign and decimal digits.
bool IsDecimalInt(std::string_view s) {
  // Strips one sign at most; a lone "-" then fails because AllDigits refuses empty text.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return AllDigits(s);
}

std::shared_ptr<CfgOPT> NewGroup(std::string key, std::string condition = {}) {
  auto g = std::make_shared<CfgOPT>();
  g->Key = std::move(key);
  g->Condition = std::move(condition);
  return g;
}

}  // namespace

// Cuts at both colon forms, drops empty pieces, takes the first piece as the key and joins the
// rest with an ASCII colon. So "a:b:c" gives "a" and "b:c", and "::a:b" gives "a" and "b". Spaces
// are kept.
utilx::Result<KV> toKV(std::string_view line) {
  static constexpr std::string_view kWide = "\xEF\xBC\x9A";  // U+FF1A
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i <= line.size()) {
    size_t cut = 0;
    if (i == line.size()) {
      // A cut of zero marks the end of the line: the last piece is still stored below, then the
      // loop stops.
      cut = 0;
    } else if (line[i] == ':') {
      cut = 1;
    } else if (line.substr(i).starts_with(kWide)) {
      cut = kWide.size();
    } else {
      ++i;
      continue;
    }
    if (i > start) pieces.push_back(line.substr(start, i - start));
    if (cut == 0) break;
    i += cut;
    start = i;
  }
  // A key without a value, such as "a:", leaves one piece and fails like a line with no colon.
  if (pieces.size() < 2) return utilx::Fail(utilx::Wrap(ErrNGVal, fmt::format("NG_VAL: {}", line)));
  KV kv{std::string(pieces[0]), {}};
  for (size_t p = 1; p < pieces.size(); ++p) {
    if (p > 1) kv.value += ':';
    kv.value += pieces[p];
  }
  return kv;
}

bool isConditionTxt(std::string_view line) {
  if (!line.starts_with('[')) return false;
  size_t close = line.find("]=");
  if (close == std::string_view::npos) return false;
  // The line starts with '[', so close is at least 1 and the length cannot wrap. Only decimal
  // digits pass: "[641002]=11" is a condition, "[60FB00]=1" is not.
  return AllDigits(line.substr(1, close - 1)) && AllDigits(line.substr(close + 2));
}

utilx::Result<Groups> toBIT(std::string_view desc) {
  Groups out;
  for (auto line : SplitLines(desc)) {
    if (line.starts_with("bit")) {
      out.push_back(NewGroup(std::string(line)));
      continue;
    }
    // Lines before the first heading are skipped unparsed, so they need no colon.
    if (out.empty()) continue;
    auto kv = toKV(line);
    if (!kv) return utilx::Fail(kv.error());
    out.back()->OptCFG[kv->key] = kv->value;
  }
  for (auto& g : out) {
    // Runs after all lines are read, when it is known which groups got no options. toBITs has no
    // such default.
    if (g->OptCFG.empty()) g->OptCFG = {{"0", "0"}, {"1", "1"}};
  }
  return out;
}

utilx::Result<Groups> toBITs(std::string_view desc) {
  Groups out;
  std::string condition;
  for (auto line : SplitLines(desc)) {
    if (isConditionTxt(line)) {
      // Stays in force for all later groups until another condition line replaces it. This test
      // must precede toKV, which would reject a line without a colon.
      condition = std::string(line);
      continue;
    }
    if (line.starts_with("bit")) {
      out.push_back(NewGroup(std::string(line), condition));
      continue;
    }
    if (out.empty()) continue;
    auto kv = toKV(line);
    if (!kv) return utilx::Fail(kv.error());
    out.back()->OptCFG[kv->key] = kv->value;
  }
  return out;
}

utilx::Result<Groups> toRadio(std::string_view desc) {
  auto lines = SplitLines(desc);
  bool hasRead = false, hasWrite = false;
  // The marks are searched for in a pass of their own because the meaning of the first option line
  // depends on whether any mark follows.
  for (auto l : lines) {
    hasRead = hasRead || l == "read";
    hasWrite = hasWrite || l == "write";
  }
  if (hasRead != hasWrite) return utilx::Fail(ErrNGRW);
  auto read = NewGroup("read");
  auto write = NewGroup("write");
  CfgOPT* target = nullptr;
  for (auto line : lines) {
    if (hasRead && line == "read") {
      target = read.get();
      continue;
    }
    if (hasWrite && line == "write") {
      target = write.get();
      continue;
    }
    auto kv = toKV(line);
    if (!kv) return utilx::Fail(kv.error());
    // Without marks both groups get the same options.
    if (!hasRead) {
      read->OptCFG[kv->key] = kv->value;
      write->OptCFG[kv->key] = kv->value;
    } else if (target) {
      target->OptCFG[kv->key] = kv->value;
    }
  }
  // The read group comes first even when the text lists "write" first.
  return Groups{read, write};
}

utilx::Result<Groups> toSEG5(std::string_view desc) {
  Groups out;
  for (auto line : SplitLines(desc)) {
    size_t colon = line.find(':');
    // Exactly one ASCII colon is required, and the wide colon does not count as one here.
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos) {
      return utilx::Fail(utilx::Wrap(ErrSeg5Row, fmt::format("ng seg5 row: {}", line)));
    }
    std::string_view left = line.substr(0, colon);
    // An integer on the left makes an option, anything else a heading kept whole as the key:
    // "-1:neg" is an option, "ten:x" opens a group.
    if (!IsDecimalInt(left)) {
      out.push_back(NewGroup(std::string(line)));
      continue;
    }
    if (out.empty()) return utilx::Fail(utilx::Wrap(ErrSeg5Start, fmt::format("ng start seg5 row: {}", line)));
    // Unlike in toKV, the value may be empty, as in "0:".
    out.back()->OptCFG[std::string(left)] = std::string(line.substr(colon + 1));
  }
  return out;
}

utilx::Result<Groups> toSelects(std::string_view desc) {
  Groups out;
  std::map<std::string, std::string> common;
  std::string condition;
  for (auto line : SplitLines(desc)) {
    if (isConditionTxt(line)) {
      condition = std::string(line);
      continue;
    }
    auto kv = toKV(line);
    if (!kv) return utilx::Fail(kv.error());
    if (kv->key == "group") {
      auto g = NewGroup(kv->value, condition);
      // Copied, not moved, because later groups need the common options too. A group's own line
      // with the same key then overrides its copy.
      g->OptCFG = common;
      out.push_back(std::move(g));
      continue;
    }
    if (out.empty()) {
      common[kv->key] = kv->value;
    } else {
      out.back()->OptCFG[kv->key] = kv->value;
    }
  }
  // Text without a "group" line becomes one group with an empty key, holding the common options
  // and the last condition read.
  if (out.empty()) {
    auto g = NewGroup("", condition);
    g->OptCFG = std::move(common);
    out.push_back(std::move(g));
  }
  return out;
}

utilx::Result<Groups> toCFG(std::string_view kind, std::string_view desc) {
  // Must come before the parsers: SplitLines would give them one empty line, which toRadio, toSEG5
  // and toSelects reject.
  if (desc.empty()) return Groups{};
  if (kind == "bit") return toBIT(desc);
  if (kind == "bits") return toBITs(desc);
  if (kind == "radio") return toRadio(desc);
  if (kind == "seg5") return toSEG5(desc);
  if (kind == "selects") return toSelects(desc);
  // The "num" kind ends here, so its text is not parsed and cannot fail.
  return Groups{};
}

utilx::Result<std::shared_ptr<IxUX>> CommentUX::ToUX(std::string_view objectType) const {
  // The match is exact and case-sensitive; std::less<> allows the lookup by string_view without
  // building a string.
  static const std::map<std::string, std::string, std::less<>> kKinds = {
      {"Bit", "bit"},          {"Bit_Group", "bits"}, {"Droplist", "radio"}, {"5_Segment_Code", "seg5"},
      {"Checkbox", "selects"}, {"Common", "num"},
  };
  auto it = kKinds.find(objectType);
  if (it == kKinds.end()) return std::shared_ptr<IxUX>();
  auto cfg = toCFG(it->second, Text);
  if (!cfg) return utilx::Fail(cfg.error());
  auto u = std::make_shared<IxUX>();
  u->Type = it->second;
  u->CFG = std::move(*cfg);
  return u;
}

nlohmann::ordered_json ToJson(const CfgOPT& o) {
  nlohmann::ordered_json j;
  j["condition"] = o.Condition;
  j["key"] = o.Key;
  // Made an object up front so that a group without options is written as {} and not null. Keys
  // come in string order from the map, "10" before "2".
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  for (const auto& [k, v] : o.OptCFG) m[k] = v;
  j["opt_cfg"] = m;
  return j;
}

nlohmann::ordered_json ToJson(const IxUX& u) {
  nlohmann::ordered_json j;
  j["type"] = u.Type;
  // A widget without groups is written with null data, not an empty array.
  if (u.CFG.empty()) {
    j["data"] = nullptr;
  } else {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& g : u.CFG) a.push_back(ToJson(*g));
    j["data"] = a;
  }
  return j;
}

nlohmann::ordered_json ToJson(const std::shared_ptr<IxUX>& u) {
  if (!u) return nullptr;
  return ToJson(*u);
}

}  // namespace tunivo::datx::params::ux
