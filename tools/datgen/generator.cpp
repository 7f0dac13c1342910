/*
 * Turns a tree of text sources into workbook contents in memory, then writes them to disk.
 * BuildAll drives the first half: it builds a DAT for each name and language through BuildDat,
 * then adds the sheets listed in workbooks.tbl. Both paths send object records through
 * BuildParametersSheet, which runs CheckObject on a record before turning it into a row. The first
 * problem found is passed up as an error and no outputs are returned. WriteAll takes the finished
 * list and is the only step that touches the output folder.
 */
#include "tools/datgen/generator.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <system_error>

#include <fmt/format.h>

namespace datgen {
namespace fs = std::filesystem;

namespace {

// Row 2 of a "Parameters" sheet: captions for the reader of the workbook.
const std::map<std::string_view, std::string_view> kCaptions = {
    {"Index", "索引"},         {"Sub_Index", "子索引"},   {"Object_Name", "名称"},     {"Attribute", "属性"},
    {"Data_Type", "数据类型"}, {"Default", "默认值"},     {"Min", "最小值"},           {"Max", "最大值"},
    {"Modbus", "Modbus地址"},  {"Raw_Type", "显示格式"},  {"Object_Type", "控件类型"}, {"Object_Description", "描述"},
    {"Formula", "单位公式"},   {"Reference", "关联对象"}, {"Comment", "备注"},
};

// Both bounds are inclusive. int64_t holds the lowest Integer32 as well as the highest Unsigned32,
// so one signed comparison serves every type in the table.
struct TypeRange {
  int64_t min, max;
};
// A type missing here has no numeric limits; CheckObject then accepts it only if it is "Visible
// String".
const std::map<std::string_view, TypeRange> kIntTypes = {
    {"Integer8", {-128, 127}},
    {"Integer16", {-32768, 32767}},
    {"Integer32", {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}},
    {"Unsigned8", {0, 0xFF}},
    {"Unsigned16", {0, 0xFFFF}},
    {"Unsigned32", {0, 0xFFFFFFFFLL}},
};

std::optional<int64_t> ParseNumber(std::string_view s) { return ParseSourceNumber(s); }

// The cast to unsigned char matters: isxdigit is undefined for negative values, which plain char
// can give for non-ASCII bytes.
bool IsSixHex(std::string_view s) {
  return s.size() == 6 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

utilx::Error ObjError(const ObjectRecord& o, const std::string& what) {
  return utilx::Errorf("object %04X:%02X (line %d): %s", o.index, o.subIndex, o.line, what);
}

// Returns the first broken rule, so the order of the checks decides which message a record with
// several mistakes gets. Every key in keys must also be in byKey, because the LOOK check looks its
// target up with at().
utilx::Status CheckObject(const ObjectRecord& o, const std::set<uint32_t>& keys,
                          const std::map<uint32_t, const ObjectRecord*>& byKey, const std::set<uint32_t>& referable) {
  for (const auto& [field, value] : o.fields) {
    std::string_view base = field, suffix;
    if (size_t dot = field.find('.'); dot != std::string::npos) {
      base = std::string_view(field).substr(0, dot);
      suffix = std::string_view(field).substr(dot + 1);
      if (suffix != "EN" && suffix != "ZH") return utilx::Fail(ObjError(o, "unknown language in field " + field));
    }
    // Index and Sub_Index have captions but are refused as fields: the row takes them from the
    // record itself, so a field could only contradict it.
    if (base == "Index" || base == "Sub_Index" || !kCaptions.contains(base))
      return utilx::Fail(ObjError(o, "unknown field " + field));
  }
  for (std::string_view required : {"Object_Name", "Attribute", "Data_Type"}) {
    if (o.Get(required).empty()) return utilx::Fail(ObjError(o, fmt::format("missing {}", required)));
  }
  // A misspelt widget kind or display format would load without error and
  // silently show the object differently.
  for (std::string_view lang : kLangs) {
    static const std::set<std::string> kinds = {"",         "Bit",   "Bit_Group", "Droplist", "5_Segment_Code",
                                                "Checkbox", "Common"};
    // Both languages are checked whichever one is being built, so a bad Object_Type.ZH already
    // fails the EN sheet.
    std::string kind = o.Get("Object_Type", lang);
    if (!kinds.contains(kind)) return utilx::Fail(ObjError(o, "unknown Object_Type " + kind));
    static const std::set<std::string> formats = {"DEC", "HEX", "ASCII", "String", "Bit"};
    std::string raw = o.Get("Raw_Type", lang);
    // Walks the "/"-separated formats; an empty value skips the loop. The <= makes a trailing
    // slash count as an empty last part: "HEX/" passes "HEX", then pos is 4, equal to the size,
    // and the empty part is refused.
    for (size_t pos = 0; !raw.empty() && pos <= raw.size();) {
      size_t slash = std::min(raw.find('/', pos), raw.size());
      if (!formats.contains(raw.substr(pos, slash - pos))) return utilx::Fail(ObjError(o, "unknown Raw_Type " + raw));
      pos = slash + 1;
    }
  }
  std::string type = o.Get("Data_Type");
  auto range = kIntTypes.find(type);
  if (range == kIntTypes.end() && type != "Visible String")
    return utilx::Fail(ObjError(o, "unknown data type " + type));
  if (range != kIntTypes.end()) {
    std::optional<int64_t> lo, hi;
    // Default has to come last, since it is compared with the lo and hi set by the earlier turns.
    // With Min 1 and Max 5, a Default of 6 fits Unsigned16 but is refused here.
    for (std::string_view f : {"Min", "Max", "Default"}) {
      auto text = o.Find(f);
      // An absent or empty limit is no error; it leaves lo or hi unset and the comparisons that
      // need it are skipped.
      if (!text || text->empty()) continue;
      auto v = ParseNumber(*text);
      if (!v) return utilx::Fail(ObjError(o, fmt::format("{} '{}' is no number", f, *text)));
      if (*v < range->second.min || *v > range->second.max)
        return utilx::Fail(ObjError(o, fmt::format("{} {} outside {}", f, *text, type)));
      if (f == "Min") lo = v;
      if (f == "Max") hi = v;
      if (f == "Default" && ((lo && *v < *lo) || (hi && *v > *hi)))
        return utilx::Fail(ObjError(o, fmt::format("Default {} outside Min/Max", *text)));
    }
    if (lo && hi && *lo > *hi) return utilx::Fail(ObjError(o, "Min above Max"));
  }
  // The DAT reader resolves LOOK borrowings in no fixed order, so a borrowed
  // widget must come from a row that has its own.
  static const std::regex look(R"(LOOK\((\w+)\))");
  for (std::string_view lang : kLangs) {
    std::string desc = o.Get("Object_Description", lang);
    std::smatch m;
    // Only the first LOOK in a description is looked at. The pattern takes any word characters,
    // not just hex digits, so that LOOK(xyz) is reported below instead of passing as plain text.
    if (!std::regex_search(desc, m, look)) continue;
    auto target = ParseNumber("0x" + m[1].str());
    // Looks in keys only, not in referable: a borrowed widget must come from the same set of
    // objects, while a Reference may point outside it. A row that names itself passes this test
    // but fails the next one, as its own description holds a LOOK.
    if (!target || !keys.contains(static_cast<uint32_t>(*target)))
      return utilx::Fail(ObjError(o, "LOOK names no object: " + m[1].str()));
    std::string targetDesc = byKey.at(static_cast<uint32_t>(*target))->Get("Object_Description", lang);
    if (std::regex_search(targetDesc, look)) return utilx::Fail(ObjError(o, "LOOK names a row that borrows too"));
  }
  std::string refs = o.Get("Reference");
  if (!refs.empty() && refs != "None" && refs != "无") {
    size_t pos = 0;
    // As with the formats, <= lets a trailing comma through as an empty entry: "604100," gives
    // "604100" and then "", which is refused. Spaces are not trimmed, so "604100, 641003" is
    // refused too.
    while (pos <= refs.size()) {
      size_t comma = refs.find(',', pos);
      if (comma == std::string::npos) comma = refs.size();
      std::string ref = refs.substr(pos, comma - pos);
      if (!IsSixHex(ref)) return utilx::Fail(ObjError(o, "Reference entry '" + ref + "' is not six hex digits"));
      // IsSixHex has to run first: it bounds the value to 24 bits, so the cast loses nothing.
      // 604100 stands for index 6041, subindex 00.
      auto refKey = static_cast<uint32_t>(*ParseNumber("0x" + ref));
      if (!keys.contains(refKey) && !referable.contains(refKey))
        return utilx::Fail(ObjError(o, "Reference names no object: " + ref));
      pos = comma + 1;
    }
  }
  return utilx::Ok();
}

}  // namespace

bool IsOptionalDatSheet(std::string_view sheet) {
  return sheet == "Panel_Group" || sheet == "Config" || sheet == "Motor" || sheet == "Info";
}

utilx::Result<SheetOut> BuildParametersSheet(const std::vector<ObjectRecord>& objects, std::string_view lang,
                                             const std::set<uint32_t>& referable) {
  // Both lookups are filled before any record is checked, because LOOK and Reference may name an
  // object that comes later. byKey points into objects and is valid only as long as that vector
  // is.
  std::set<uint32_t> keys;
  std::map<uint32_t, const ObjectRecord*> byKey;
  for (const auto& o : objects) {
    keys.insert(o.Key());
    byKey[o.Key()] = &o;
  }
  SheetOut sheet{"Parameters", {}, {}};
  std::vector<std::string> heads, captions;
  for (auto col : kParameterColumns) {
    heads.emplace_back(col);
    // at() throws for a column without a caption, so a new entry in kParameterColumns needs one in
    // kCaptions.
    captions.emplace_back(kCaptions.at(col));
  }
  sheet.rows.push_back(std::move(heads));
  sheet.rows.push_back(std::move(captions));
  // Rows keep the order of objects; nothing is sorted here, so a caller that wants key order must
  // pass the records sorted.
  for (const auto& o : objects) {
    if (auto st = CheckObject(o, keys, byKey, referable); !st) return utilx::Fail(st.error());
    std::vector<std::string> row;
    for (auto col : kParameterColumns) {
      // Index and subindex are padded to four and two upper-case hex digits. A missing Reference
      // is written as "None", whereas other missing fields become empty cells.
      if (col == "Index") row.push_back(fmt::format("{:04X}", o.index));
      else if (col == "Sub_Index") row.push_back(fmt::format("{:02X}", o.subIndex));
      else if (col == "Reference") row.push_back(o.Find(col, lang).value_or("None"));
      else row.push_back(o.Get(col, lang));
    }
    sheet.rows.push_back(std::move(row));
  }
  return sheet;
}

// Sheets come out in the order of kDatSheets, with absent optional ones left out, so a sheet's
// position in the result is not fixed.
utilx::Result<std::vector<SheetOut>> BuildDat(const SourceTree& tree, std::string_view name, std::string_view lang) {
  std::vector<SheetOut> sheets;
  for (std::string_view sheetName : kDatSheets) {
    if (sheetName == "Parameters") {
      auto objects = tree.DatObjects(name);
      if (!objects) return utilx::Fail(objects.error());
      // No referable keys are passed: a DAT must hold every object its references name.
      auto sheet = BuildParametersSheet(*objects, lang);
      if (!sheet)
        return utilx::Fail(utilx::Errorf("DAT %s_%s: %w", std::string(name), std::string(lang), sheet.error()));
      sheets.push_back(std::move(*sheet));
      continue;
    }
    auto table = tree.DatSheet(name, sheetName, lang);
    if (!table) return utilx::Fail(table.error());
    // Two levels of failure: the Result above reports an error, while an empty optional inside it
    // means there is no source for the sheet, which is fine for optional sheets only.
    if (!*table) {
      if (IsOptionalDatSheet(sheetName)) continue;
      return utilx::Fail(utilx::Errorf("DAT %s_%s: no source for sheet %s", std::string(name), std::string(lang),
                                       std::string(sheetName)));
    }
    sheets.push_back({std::string(sheetName), std::move((*table)->rows), std::move((*table)->merges)});
  }
  return sheets;
}

bool IsSafeOutputName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // The loop variable is unsigned so that bytes of UTF-8 text above 0x7f are not taken for
  // negative values and refused as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  size_t pos = 0;
  // Checks each part between slashes. The <= also catches a trailing slash: for "a/" the second
  // turn starts at 2, the size, and finds an empty part.
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(pos, slash - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = slash + 1;
  }
  return true;
}

// DATs are built first, then the listed workbooks in the order of their rows.
utilx::Result<std::vector<Output>> BuildAll(const SourceTree& tree) {
  std::vector<Output> outputs;
  auto names = tree.DatNames();
  if (!names) return utilx::Fail(names.error());
  for (const auto& name : *names) {
    for (std::string_view lang : kLangs) {
      auto sheets = BuildDat(tree, name, lang);
      if (!sheets) return utilx::Fail(sheets.error());
      outputs.push_back({fmt::format("{}_{}.dat", name, lang), std::move(*sheets)});
    }
  }
  // Workbooks merged into DATs (the position tables) may refer to the
  // objects every DAT has.
  std::set<uint32_t> commonKeys;
  {
    auto common = ReadTextFile(tree.Root() / "common" / "Parameters.od");
    if (!common) return utilx::Fail(common.error());
    auto objects = ParseObjects(*common);
    if (!objects) return utilx::Fail(objects.error());
    for (const auto& o : *objects) commonKeys.insert(o.Key());
  }
  // workbooks.tbl: output | sheet | source [| language of a ".od" source]
  fs::path listPath = tree.Root() / "workbooks.tbl";
  auto listText = ReadTextFile(listPath);
  if (!listText) return utilx::Fail(listText.error());
  auto list = ParseTable(*listText);
  if (!list) return utilx::Fail(utilx::Errorf("%s: %w", listPath.string(), list.error()));
  for (const auto& row : list->rows) {
    if (row.size() < 3) return utilx::Fail(utilx::Errorf("%s: entry with fewer than three cells", listPath.string()));
    const std::string& out = row[0];
    const std::string& sheetName = row[1];
    fs::path src = tree.Root() / row[2];
    auto text = ReadTextFile(src);
    if (!text) return utilx::Fail(text.error());
    SheetOut sheet;
    if (src.extension() == ".od") {
      std::string lang = row.size() > 3 ? row[3] : "";
      auto objects = ParseObjects(*text);
      if (!objects) return utilx::Fail(utilx::Errorf("%s: %w", src.string(), objects.error()));
      // Merging with an empty second list still matters, as it puts the records in key order.
      // Without a language cell, lang is empty.
      auto built = BuildParametersSheet(MergeObjects(std::move(*objects), {}), lang, commonKeys);
      if (!built) return utilx::Fail(utilx::Errorf("%s: %w", src.string(), built.error()));
      sheet = std::move(*built);
      // BuildParametersSheet names its sheet "Parameters"; the name in the list replaces that.
      sheet.name = sheetName;
    } else {
      auto table = ParseTable(*text);
      if (!table) return utilx::Fail(utilx::Errorf("%s: %w", src.string(), table.error()));
      sheet = {sheetName, std::move(table->rows), std::move(table->merges)};
    }
    // Rows with the same output name add sheets to one workbook, in list order. A name equal to a
    // DAT built above would extend that DAT.
    auto it = std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.name == out; });
    if (it == outputs.end()) {
      outputs.push_back({out, {}});
      // push_back may move the vector's storage, so the iterator has to be taken anew.
      it = outputs.end() - 1;
    }
    it->sheets.push_back(std::move(sheet));
  }
  return outputs;
}

// Stops at the first failure. Each name is checked just before its own file is written, so files
// from earlier entries stay on disk.
utilx::Status WriteAll(const std::vector<Output>& outputs, const fs::path& dir) {
  for (const auto& out : outputs) {
    if (!IsSafeOutputName(out.name)) return utilx::Fail(utilx::Errorf("unsafe output name '%s'", out.name));
    fs::path path = dir / out.name;
    std::error_code ec;
    // The error_code form reports failure without throwing, and a folder that already exists is
    // not an error.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return utilx::Fail(utilx::Errorf("make %s: %s", path.parent_path().string(), ec.message()));
    if (auto st = WriteWorkbookFile(path.string(), out.sheets); !st) return st;
  }
  return utilx::Ok();
}

}  // namespace datgen
