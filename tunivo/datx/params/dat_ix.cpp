/*
 * Loads a sheet of objects into a map keyed by index and subindex, follows the dependencies
 * between them and renders them as JSON. LoadIXs has newDatTb check the heads, then hands each
 * data row to appendRow, where SetField stores the cells and Build derives key, formula, widget
 * and flags from them. A row that borrows its widget is only noted in UXLooks and resolved after
 * the last row, since its target may come later. The table's pools and caches let rows share equal
 * texts, formulas and widgets.
 */
#include "tunivo/datx/params/dat_ix.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "tunivo/datx/params/number.h"
#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::datx::params {

const utilx::Error ErrNGHead = utilx::Error::New("NG_HEAD");
const utilx::Error ErrIndexNil = utilx::Error::New("index is nil");
const utilx::Error ErrSubIndexNil = utilx::Error::New("sub index is nil");
const utilx::Error ErrDepCycle = utilx::Error::New("od dependency cycle");

namespace lg = utilx::logx;

namespace {

// Empty pieces are kept: "a//b" split at '/' gives "a", "" and "b", and an empty text gives one
// empty piece.
std::vector<Text> Split(std::string_view s, char sep) {
  std::vector<Text> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// The cast is needed because isalnum is undefined for negative char values, which bytes of
// non-ASCII text can be.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word of the first "LOOK(word)" in the text.
std::optional<std::string_view> FindLook(std::string_view s) {
  // A malformed match does not end the search: in "LOOK() LOOK(604100)" the first has no word, so
  // the second is returned.
  for (size_t p = s.find("LOOK("); p != std::string_view::npos; p = s.find("LOOK(", p + 1)) {
    size_t b = p + 5, e = b;
    while (e < s.size() && IsWordChar(s[e])) ++e;
    if (e > b && e < s.size() && s[e] == ')') return s.substr(b, e - b);
  }
  return std::nullopt;
}

// The fields a head fills; kUnknown for any other head.
enum Field : uint8_t {
  kUnknown,
  kIndex,
  kSubIndex,
  kMax,
  kMin,
  kModbus,
  kComment,
  kFormula,
  kRawType,
  kReference,
  kAttribute,
  kDataType,
  kObjectName,
  kObjectType,
  kDescription
};

Field FieldOf(std::string_view head) {
  static constexpr std::pair<std::string_view, Field> kFields[] = {{"Index", kIndex},
                                                                   {"Sub_Index", kSubIndex},
                                                                   {"Max", kMax},
                                                                   {"Min", kMin},
                                                                   {"Modbus", kModbus},
                                                                   {"Comment", kComment},
                                                                   {"Formula", kFormula},
                                                                   {"Raw_Type", kRawType},
                                                                   {"Reference", kReference},
                                                                   {"Attribute", kAttribute},
                                                                   {"Data_Type", kDataType},
                                                                   {"Object_Name", kObjectName},
                                                                   {"Object_Type", kObjectType},
                                                                   {"Object_Description", kDescription}};
  for (const auto& [name, f] : kFields)
    if (name == head) return f;
  return kUnknown;
}

// Gives nothing for both empty and unreadable text, but logs only the latter. A leading "0x"
// overrides the base, so "0x10" is 16 even with base 10, where "10" is 10.
std::optional<int64_t> TextToInt(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  std::string_view s = text;
  if (s.size() >= 2 && s.starts_with("0x")) {
    s.remove_prefix(2);
    base = 16;
  }
  auto v = ParseInt(s, base);
  if (!v) {
    lg::Structured()->Error("col val to hex int", lg::Args("v", text));
    return std::nullopt;
  }
  return *v;
}

// While a sheet is read, texts and lists that repeat from row to row are shared.
struct Pools {
  TextPool& texts;
  TextListPool& lists;
};

// Stores one cell's text t in the field its head names.
utilx::Status SetField(DatIX& ix, Field f, std::string_view head, std::string_view t, Pools* pool) {
  auto keep = [&](Text& into) { into = pool != nullptr ? pool->texts.Get(t) : Text(t); };
  auto split = [&](char sep) {
    if (pool != nullptr) return pool->lists.Get(t, sep, pool->texts);
    auto items = Split(t, sep);
    return TextList(items);
  };
  switch (f) {
    case kIndex: {
      auto v = TextToInt(t, 16);
      if (!v) return utilx::Fail(ErrIndexNil);
      ix.innerIndex = *v;
      break;
    }
    case kSubIndex: {
      auto v = TextToInt(t, 16);
      if (!v) return utilx::Fail(ErrSubIndexNil);
      ix.innerSubIndex = *v;
      break;
    }
    case kMax:
      // An empty or unreadable limit leaves the field unset and does not fail the row.
      ix.MaxValue = TextToInt(t, 10);
      break;
    case kMin:
      ix.MinValue = TextToInt(t, 10);
      break;
    case kModbus:
      keep(ix.ModBusAddr);
      break;
    case kComment:
      keep(ix.Comment);
      break;
    case kFormula:
      keep(ix.FormulaTxt);
      break;
    case kRawType:
      ix.RawType = split('/');
      break;
    case kReference:
      // "无" and "none" in any case stand for no references, so the list is left untouched instead
      // of holding that word.
      if (t != "无" && !utilx::EqualFold(t, "none")) ix.RelyIndex = split(',');
      break;
    case kAttribute:
      keep(ix.Attribute);
      break;
    case kDataType:
      keep(ix.DataType);
      break;
    case kObjectName:
      ix.ObjectName = Text(t);
      break;  // mostly one of a kind
    case kObjectType:
      keep(ix.UxType);
      break;
    case kDescription: {
      // Only line breaks at both ends are stripped; those inside the description stay. A text of
      // nothing but line breaks becomes empty.
      std::string_view d = t;
      size_t front = 0;
      while (front < d.size() && d[front] == '\n') ++front;
      d.remove_prefix(front);
      while (!d.empty() && d.back() == '\n') d.remove_suffix(1);
      ix.CommentCH.Text = pool != nullptr ? pool->texts.Get(d) : Text(d);
      break;
    }
    case kUnknown:
      // Reached through ADD only: a table's columns hold required heads, and FieldOf knows each of
      // those. An unknown head is logged and still counts as success.
      lg::Structured()->Error("Unknown DatColName", lg::Args("name", head));
      break;
  }
  return utilx::Ok();
}

nlohmann::ordered_json ListOrNull(const TextList& v) {
  if (v.empty()) return nullptr;
  auto out = nlohmann::ordered_json::array();
  for (const auto& t : v) out.push_back(t.str());
  return out;
}

nlohmann::ordered_json OptInt(const std::optional<int64_t>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

std::optional<int64_t> ColVal::ToInt(int base) const { return TextToInt(Text, base); }

// Each name here needs an entry in FieldOf as well; without one its cells would be logged as
// unknown and dropped.
const std::vector<std::string>& RequiredHeads() {
  static const std::vector<std::string> heads = {
      "Index",     "Sub_Index",   "Object_Name", "Attribute",          "Max",    "Min", "Modbus", "Formula", "Raw_Type",
      "Reference", "Object_Type", "Data_Type",   "Object_Description", "Comment"};
  return heads;
}

std::string cleanExcelValue(std::string_view s) {
  std::string out(s);
  for (std::string_view esc : {"_x000d_", "_x000D_"}) {
    // The search resumes at the erased position, so escapes standing side by side are all removed.
    // "Index_x000D_" followed by a line break becomes "Index".
    for (size_t p = out.find(esc); p != std::string::npos; p = out.find(esc, p)) out.erase(p, esc.size());
  }
  std::erase(out, '\r');
  std::erase(out, '\n');
  return std::string(utilx::Trim(out));
}

// Joins index and subindex into one number: 0x6041 and 0 give 0x604100.
utilx::Result<int64_t> ODKey(int64_t index, int64_t subIndex) {
  // The usual case without formatting: the subindex fills the last two digits.
  if (index >= 0 && index <= 0xFFFFFFFF && subIndex >= 0 && subIndex <= 0xFF) return (index << 8) | subIndex;
  // A subindex above 0xFF would run into the index bits if shifted, so the digits are joined as
  // text: 0x6041 and 0x100 give "6041100".
  auto v = ParseInt(fmt::format("{:04x}{:02x}", index, subIndex), 16);
  if (!v) return utilx::Fail(v.error());
  return *v;
}

// Finds the position of every required head, in whatever order the sheet has them. Other heads are
// ignored, and of a repeated head the last position counts.
utilx::Result<DatIxTb> newDatTb(const std::vector<std::string>& heads) {
  const auto& required = RequiredHeads();
  DatIxTb tb;
  for (size_t i = 0; i < heads.size(); ++i) {
    std::string h = cleanExcelValue(heads[i]);
    if (std::find(required.begin(), required.end(), h) != required.end()) tb.headsIndex[h] = i;
  }
  // Only required names enter the map, so equal sizes mean that none is missing.
  if (tb.headsIndex.size() == required.size()) {
    // Filled in the map's order, which appendRow relies on when it steps through both together.
    for (const auto& [h, i] : tb.headsIndex) tb.columns.emplace_back(FieldOf(h), i);
    return tb;
  }

  std::vector<std::string> loss1;
  for (const auto& h : required)
    if (!tb.headsIndex.contains(h)) loss1.push_back(h);
  std::string found;
  for (const auto& [h, i] : tb.headsIndex) found += fmt::format("{}{}:{}", found.empty() ? "" : " ", h, i);
  lg::Structured()->Error("loss some dat head ", lg::Args("required", fmt::format("[{}]", fmt::join(required, " ")),
                                                          "found", fmt::format("map[{}]", found), "loss1",
                                                          fmt::format("[{}]", fmt::join(loss1, " ")), "loss2", "[]"));
  return utilx::Fail(ErrNGHead);
}

// Sets one field by its head name without a table. Key, formula, widget and flags stay as they are
// until Build runs.
utilx::Status DatIX::ADD(std::string_view head, const ColVal& value) {
  return SetField(*this, FieldOf(head), head, value.Text, nullptr);
}

// Derives the remaining fields from the stored cells, so all cells must be set before the call. It
// also records in the table whether this row borrows its widget.
utilx::Status DatIX::Build(DatIxTb& tb) {
  auto key = ODKey(innerIndex, innerSubIndex);
  if (!key) return utilx::Fail(key.error());
  Index = *key;

  auto f = tb.formulaOf(FormulaTxt);
  if (!f) {
    lg::Structured()->Error("NewFormula error:", lg::Args(f.error(), "od", Index));
    return utilx::Fail(f.error());
  }
  Formula = std::move(*f);

  // A duplicate row replaces the earlier one whole, its borrowing included.
  tb.UXLooks.erase(Index);
  // "LOOK(604100)" notes 0x604100 as the row to borrow from and builds no widget here. A word that
  // is not hexadecimal fails the row.
  if (auto word = FindLook(CommentCH.Text)) {
    auto from = ParseInt(*word, 16);
    if (!from) return utilx::Fail(from.error());
    tb.UXLooks[Index] = *from;
  } else {
    auto u = tb.widgetOf(CommentCH, UxType);
    if (!u) return utilx::Fail(u.error());
    UX = std::move(*u);
  }

  // Flags are letters found anywhere in the attribute, in either case: "rw" sets R and W.
  const std::string up = utilx::ToUpper(Attribute.str());
  auto has = [&](char c) { return up.find(c) != std::string::npos; };
  R = has('R');
  W = has('W');
  L = has('L');
  P = has('P');
  T = has('T');
  B = has('B');
  N = has('N');
  M = has('M');
  return utilx::Ok();
}

// An empty text gives a null formula and no error. Any other text is parsed on first use, and
// later rows with the same text get the same object.
utilx::Result<std::shared_ptr<const formula::Formula>> DatIxTb::formulaOf(std::string_view text) {
  if (text.empty()) return std::shared_ptr<const formula::Formula>();
  auto it = formulas.find(text);
  if (it == formulas.end()) {
    auto f = formula::NewFormula(text);
    if (!f) return utilx::Fail(f.error());
    it = formulas.emplace(std::string(text), std::move(*f)).first;
  }
  return it->second;
}

utilx::Result<std::shared_ptr<ux::IxUX>> DatIxTb::widgetOf(const ux::CommentUX& desc, std::string_view objectType) {
  widgetKey.assign(objectType);
  // The zero byte keeps type and description apart; without it "ab" with "c" and "a" with "bc"
  // would share a key.
  widgetKey += '\0';
  widgetKey += desc.Text;
  if (auto it = widgets.find(widgetKey); it != widgets.end()) return it->second;
  // Widgets are never changed once built (rows that borrow one share it too).
  auto u = desc.ToUX(objectType);
  if (!u) return utilx::Fail(u.error());
  widgets.emplace(widgetKey, *u);
  return *u;
}

utilx::Status DatIxTb::AppendRow(int64_t rowNum, const std::vector<std::string>& cells) {
  // The views point into cells, which outlives the call below.
  std::vector<std::string_view> views(cells.begin(), cells.end());
  return appendRow(rowNum, views);
}

utilx::Status DatIxTb::appendRow(int64_t rowNum, std::span<const std::string_view> cells) {
  // An empty row is passed over here and does not end the load.
  if (cells.empty()) return utilx::Ok();
  DatIX ix;
  Pools pools{texts, lists};
  // Heads in headsIndex order, so that of two bad cells the same one fails.
  auto it = headsIndex.begin();
  for (const auto& [field, pos] : columns) {
    std::string_view head = it++->first;
    // A row may be shorter than the head row; fields beyond its end are not set.
    if (pos >= cells.size()) continue;
    if (auto st = SetField(ix, static_cast<Field>(field), head, cells[pos], &pools); !st) return st;
  }
  if (auto st = ix.Build(*this); !st) return st;
  ix.RowNum = rowNum;
  int64_t key = ix.Index;
  // Rows mostly come in key order, which the table takes at its end.
  rows.insert_or_assign(key, std::move(ix));
  return utilx::Ok();
}

// Expects the heads in the first row and reads past the second, so data starts with the third. One
// bad data row fails the whole load.
utilx::Result<IXMap> LoadIXs(RowIter& it) {
  // A sheet without any row is reported like one with missing heads.
  if (!it.Next()) return utilx::Fail(ErrNGHead);
  auto heads = it.Columns();
  if (!heads) return utilx::Fail(heads.error());
  auto tb = newDatTb(*heads);
  if (!tb) return utilx::Fail(tb.error());
  // With nothing below the heads the result is an empty map.
  if (it.Next()) {
    auto caption = it.Views();
    if (!caption) return utilx::Fail(caption.error());
    // Numbers start at 0 for the first data row, and skipped empty rows are counted too.
    for (int64_t n = 0; it.Next(); ++n) {
      auto cells = it.Views();
      if (!cells) return utilx::Fail(cells.error());
      if (auto st = tb->appendRow(n, *cells); !st) {
        lg::Structured()->Error("dat append row fail", lg::Args(st.error(), "row", n));
        return utilx::Fail(st.error());
      }
    }
  }

  // Borrowed widgets: follow a chain to the row that has its own widget, so
  // the result does not depend on the order of resolution. A chain that comes
  // back on itself reaches no widget: those rows get none, with a warning, and
  // the rest of the DAT loads.
  std::map<int64_t, std::shared_ptr<ux::IxUX>> resolved;
  for (const auto& [key, first] : tb->UXLooks) {
    // Holds the starting row from the outset, so a row that names itself is caught on the first
    // step. With A to B and B to A, the walk from A notes B, comes back to A and stops.
    std::set<int64_t> seen{key};
    int64_t cur = first;
    bool cycle = false;
    while (tb->UXLooks.contains(cur)) {
      if (!seen.insert(cur).second) {
        cycle = true;
        break;
      }
      cur = tb->UXLooks.at(cur);
    }
    if (cycle) {
      lg::Structured()->Warn("ux look cycle",
                             lg::Args("od", fmt::format("{:06x}", key), "row", tb->rows.at(key).RowNum));
      resolved[key] = nullptr;
      continue;
    }
    auto target = tb->rows.find(cur);
    // A chain that ends at a key the sheet does not have gives no widget, and no warning.
    resolved[key] = target == tb->rows.end() ? nullptr : target->second.UX;
  }
  // Each key in UXLooks has its row: Build notes it just before the row is stored, and a failed
  // row ends the load earlier.
  for (auto& [key, u] : resolved) tb->rows.at(key).UX = std::move(u);
  return std::move(tb->rows);
}

// Lists everything the key depends on, directly or through others, depth first and without the key
// itself. If 1 uses 2 and 3, and 2 uses 3, the result is 2, 3.
utilx::Result<std::vector<int64_t>> DepODs(const IXMap& rows, int64_t key) {
  std::vector<int64_t> out;
  // Keys already listed, so that a dependency shared by two rows appears once.
  std::set<int64_t> done{key};
  // Keys from the start down to the row being walked; meeting one of them again is a cycle.
  std::vector<int64_t> path{key};
  std::function<utilx::Status(int64_t)> walk = [&](int64_t at) -> utilx::Status {
    auto row = rows.find(at);
    // A dependency without a row of its own is still listed by its caller; it just leads no
    // further.
    if (row == rows.end()) return utilx::Ok();
    for (const auto& text : row->second.UsingDepODs) {
      if (text.empty()) continue;
      auto dep = ParseInt(text, 16);
      // Texts that are not hexadecimal keys are passed over silently.
      if (!dep) continue;
      // This has to come before the test of done: every key on the path is in done too, so a cycle
      // would otherwise be skipped as a repeat.
      if (std::find(path.begin(), path.end(), *dep) != path.end()) {
        return utilx::Fail(utilx::Wrap(ErrDepCycle, fmt::format("od dependency cycle: {:06x}", *dep)));
      }
      if (!done.insert(*dep).second) continue;
      out.push_back(*dep);
      path.push_back(*dep);
      // An error ends the whole walk, so the path need not be restored on this way out.
      if (auto st = walk(*dep); !st) return st;
      path.pop_back();
    }
    return utilx::Ok();
  };
  if (auto st = walk(key); !st) return utilx::Fail(st.error());
  return out;
}

// Unset limits and empty lists are written as null, so every name is present for every row.
nlohmann::ordered_json ToJson(const DatIX& ix) {
  nlohmann::ordered_json j;
  j["row_num"] = ix.RowNum;
  j["index"] = ix.Index;
  j["max_value"] = OptInt(ix.MaxValue);
  j["min_value"] = OptInt(ix.MinValue);
  j["modbus_addr"] = ix.ModBusAddr.str();
  j["ix_name"] = ix.ObjectName.str();
  j["formula_txt"] = ix.FormulaTxt.str();
  j["ris"] = ListOrNull(ix.UsingDepODs);
  j["formula"] = formula::ToJson(ix.UsingFormula);
  // The sheet's formula is shared by the rows that have its text.
  if (ix.UsingFormula != nullptr && ix.UsingFormula == ix.Formula) j["formula"]["od"] = ix.Index;
  j["raw_type"] = ListOrNull(ix.RawType);
  j["ux_type"] = ix.UxType.str();
  j["data_type"] = ix.DataType.str();
  j["description"] = ix.CommentCH.Text.str();
  j["comment"] = ix.Comment.str();
  j["ux"] = ux::ToJson(ix.UX);
  j["r"] = ix.R;
  j["w"] = ix.W;
  j["l"] = ix.L;
  j["p"] = ix.P;
  j["t"] = ix.T;
  j["b"] = ix.B;
  j["n"] = ix.N;
  j["m"] = ix.M;
  return j;
}

}  // namespace tunivo::datx::params
