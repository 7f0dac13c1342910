/*
 * Tests the generator at three levels. Short object texts go through ParseObjects and
 * BuildParametersSheet to pin down the rows and the exact error messages. Hand-made outputs go
 * through WriteAll into a temporary folder and are read back with the xlsx reader. The last tests
 * run on the real source tree at DATGEN_SOURCE_ROOT: one compares the built workbooks with the
 * embedded files, the other checks which features the sources use, so editing the sources can
 * break them without any code change.
 */
#include "tools/datgen/generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tunivo/datx/assert/shipped.h"
#include "xlsx/xlsx.h"

namespace datgen {
namespace {

using Row = std::vector<std::string>;

// On a parse error the test is marked as failed but goes on with an empty list, so the caller
// never reads a missing value.
std::vector<ObjectRecord> Objects(std::string_view text) {
  auto objs = ParseObjects(text);
  EXPECT_TRUE(objs.has_value()) << objs.error().Text();
  return objs.value_or(std::vector<ObjectRecord>{});
}

// The records are out of key order on purpose, which makes the sorting visible. The values sit on
// edges: 4294967295 is the highest Unsigned32 and -128 the lowest Integer8, while 0x10 covers hex
// input. The LOOK names 6041:00, which has a widget description of its own.
const char* const kValid =
    "[6041]\n"
    "Object_Name = Status word\n"
    "Object_Name.ZH = 状态字\n"
    "Attribute = RT\n"
    "Data_Type = Unsigned16\n"
    "Object_Type = Bit\n"
    "Object_Description =\n"
    "  bit0:Ready\n"
    "[6410:03]\n"
    "Object_Name = Increments\n"
    "Attribute = R\n"
    "Data_Type = Unsigned32\n"
    "Min = 0x10\n"
    "Max = 4294967295\n"
    "Default = 131072\n"
    "Reference = 604100\n"
    "[2010:02]\n"
    "Object_Name = DI simulation\n"
    "Attribute = RW\n"
    "Data_Type = Integer8\n"
    "Min = -128\n"
    "Object_Description = LOOK(604100)\n";

// MergeObjects is needed here because it does the sorting; BuildParametersSheet keeps the order it
// is given.
TEST(BuildParametersSheet, HeadsCaptionsAndRows) {
  auto sheet = BuildParametersSheet(MergeObjects(Objects(kValid), {}), "ZH");
  ASSERT_TRUE(sheet.has_value()) << sheet.error().Text();
  EXPECT_EQ(sheet->name, "Parameters");
  // Heads, captions and three objects.
  ASSERT_EQ(sheet->rows.size(), 5u);
  EXPECT_EQ(sheet->rows[0], Row(std::begin(kParameterColumns), std::end(kParameterColumns)));
  EXPECT_EQ(sheet->rows[1].size(), sheet->rows[0].size());  // one caption per head
  // Sorted by key; index and subindex as four and two hexadecimal digits.
  EXPECT_EQ(sheet->rows[2], (Row{"2010", "02", "DI simulation", "RW", "Integer8", "", "-128", "", "", "", "",
                                 "LOOK(604100)", "", "None", ""}));
  // The ZH name replaces the plain one, the indent of the description line is gone, and the
  // missing Reference reads "None".
  EXPECT_EQ(sheet->rows[3],
            (Row{"6041", "00", "状态字", "RT", "Unsigned16", "", "", "", "", "", "Bit", "bit0:Ready", "", "None", ""}));
  EXPECT_EQ(sheet->rows[4][0], "6410");
  EXPECT_EQ(sheet->rows[4][1], "03");
  EXPECT_EQ(sheet->rows[4][2], "Increments");  // no ZH text: the plain one
  // Column 13 is Reference.
  EXPECT_EQ(sheet->rows[4][13], "604100");
}

TEST(BuildParametersSheet, RefusesObjectsTheLoaderWouldMisread) {
  // Data_Type is left out so that each case can supply its own, followed by the one mistake it
  // tests.
  const std::string head = "[6041]\nObject_Name = Status word\nAttribute = R\n";
  struct Case {
    std::string text, want;
  };
  // The full message is compared, so the cases also fix the order of the checks: a record must
  // pass all earlier ones to reach the one it is meant for. The line is 1 throughout because the
  // record header opens the text.
  const std::vector<Case> cases = {
      {head + "Data_Type = Unsigned16\nDefualt = 1\n", "object 6041:00 (line 1): unknown field Defualt"},
      {head + "Data_Type = Unsigned16\nIndex = 6041\n", "object 6041:00 (line 1): unknown field Index"},
      {head + "Data_Type = Unsigned16\nObject_Name.FR = x\n",
       "object 6041:00 (line 1): unknown language in field Object_Name.FR"},
      {"[6041]\nObject_Name = x\nData_Type = Unsigned8\n", "object 6041:00 (line 1): missing Attribute"},
      {head + "Data_Type = UInt16\n", "object 6041:00 (line 1): unknown data type UInt16"},
      {head + "Data_Type = Unsigned16\nObject_Type = Droplsit\n",
       "object 6041:00 (line 1): unknown Object_Type Droplsit"},
      {head + "Data_Type = Unsigned16\nObject_Type.ZH = common\n",
       "object 6041:00 (line 1): unknown Object_Type common"},
      {head + "Data_Type = Unsigned16\nRaw_Type = HEX/bit\n", "object 6041:00 (line 1): unknown Raw_Type HEX/bit"},
      {head + "Data_Type = Unsigned16\nRaw_Type = HEX/\n", "object 6041:00 (line 1): unknown Raw_Type HEX/"},
      {head + "Data_Type = Unsigned8\nMax = 256\n", "object 6041:00 (line 1): Max 256 outside Unsigned8"},
      {head + "Data_Type = Integer16\nMin = -32769\n", "object 6041:00 (line 1): Min -32769 outside Integer16"},
      {head + "Data_Type = Unsigned16\nMin = 0X10\n", "object 6041:00 (line 1): Min '0X10' is no number"},
      {head + "Data_Type = Unsigned16\nMax = 1 0\n", "object 6041:00 (line 1): Max '1 0' is no number"},
      {head + "Data_Type = Unsigned16\nMin = 10\nMax = 5\n", "object 6041:00 (line 1): Min above Max"},
      {head + "Data_Type = Unsigned16\nMin = 1\nMax = 5\nDefault = 6\n",
       "object 6041:00 (line 1): Default 6 outside Min/Max"},
      {head + "Data_Type = Unsigned16\nObject_Description = LOOK(2A1003)\n",
       "object 6041:00 (line 1): LOOK names no object: 2A1003"},
      {head + "Data_Type = Unsigned16\nObject_Description = LOOK(604100)\n",
       "object 6041:00 (line 1): LOOK names a row that borrows too"},
      {head + "Data_Type = Unsigned16\nObject_Description.ZH = LOOK(xyz)\n",
       "object 6041:00 (line 1): LOOK names no object: xyz"},
      {head + "Data_Type = Unsigned16\nReference = 6041\n",
       "object 6041:00 (line 1): Reference entry '6041' is not six hex digits"},
      {head + "Data_Type = Unsigned16\nReference = 604100,\n",
       "object 6041:00 (line 1): Reference entry '' is not six hex digits"},
      {head + "Data_Type = Unsigned16\nReference = 641003\n",
       "object 6041:00 (line 1): Reference names no object: 641003"},
  };
  for (const auto& c : cases) {
    auto sheet = BuildParametersSheet(Objects(c.text), "EN");
    // Has to be an ASSERT: error() on the next line needs a failed result.
    ASSERT_FALSE(sheet.has_value()) << c.text;
    EXPECT_EQ(sheet.error().Text(), c.want) << c.text;
  }
  // A table merged into DATs may refer to the DATs' objects.
  auto referring =
      BuildParametersSheet(Objects(head + "Data_Type = Unsigned16\nReference = 641003\n"), "EN", {0x641003});
  EXPECT_TRUE(referring.has_value());
  // Text objects carry no numeric limits to check; "None" and "无" are no references.
  EXPECT_TRUE(
      BuildParametersSheet(Objects(head + "Data_Type = Visible String\nDefault = TD3-2R8\nReference = 无\n"), "EN"));
}

// Checks the name rule by itself first, then that WriteAll applies it before creating anything.
TEST(OutputNames, OnlyRelativeNamesInsideTheFolder) {
  for (std::string_view ok : {"master.xlsx", "extends/position-table_EN.xlsx", "1.12.0.2_EN.dat", "a/b/c"})
    EXPECT_TRUE(IsSafeOutputName(ok)) << ok;
  // The last entry gives its length explicitly; without it the view would end at the NUL and be
  // the valid name "a".
  const std::vector<std::string_view> bad = {"",    "/etc/x", "../x", "a/../../x", "a//b",
                                             "./a", "a/",     "a\\b", "a\nb",      std::string_view("a\0b", 3)};
  for (auto name : bad) EXPECT_FALSE(IsSafeOutputName(name)) << name;

  // The process id keeps parallel runs from sharing a folder.
  auto dir = std::filesystem::path(::testing::TempDir()) / ("datgen_out_" + std::to_string(::getpid()));
  // Writing below "inner" means that an escaping "../" would land in dir, still within the test's
  // own folder, where the check below can see it.
  auto st = WriteAll({{"../escaped.xlsx", {{"S", {{"x"}}, {}}}}}, dir / "inner");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "unsafe output name '../escaped.xlsx'");
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped.xlsx"));
  std::filesystem::remove_all(dir);
}

TEST(WriteAll, MakesFoldersAndReadableWorkbooks) {
  auto dir = std::filesystem::path(::testing::TempDir()) / ("datgen_write_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  std::filesystem::remove_all(dir);
  // One output sits directly in dir and one is two missing folders deep, so both the top folder
  // and nested ones must be created. The second has two sheets, to show that their order survives.
  std::vector<Output> outs = {{"top_EN.dat", {{"Parameters", {{"Index"}, {"索引"}}, {}}}},
                              {"extends/deep/x.xlsx", {{"A", {{"1", "b"}}, {}}, {"B", {{"c"}}, {}}}}};
  ASSERT_TRUE(WriteAll(outs, dir).has_value());
  // A .dat output is an ordinary workbook, so the same reader opens it.
  auto top = xlsx::File::OpenFile((dir / "top_EN.dat").string());
  ASSERT_TRUE(top.has_value()) << top.error().Text();
  EXPECT_EQ((*top)->GetRows("Parameters").value(), (std::vector<Row>{{"Index"}, {"索引"}}));
  auto deep = xlsx::File::OpenFile((dir / "extends/deep/x.xlsx").string());
  ASSERT_TRUE(deep.has_value()) << deep.error().Text();
  EXPECT_EQ((*deep)->GetSheetList(), (std::vector<std::string>{"A", "B"}));
  std::filesystem::remove_all(dir);
}

// Drops empty cells at the end only: {"a", "", "b", ""} becomes {"a", "", "b"}. Comparisons then
// do not depend on whether trailing blanks were stored or returned.
Row Trimmed(Row r) {
  while (!r.empty() && r.back().empty()) r.pop_back();
  return r;
}

// What the build embedded is what the sources say, cell for cell, read back
// through the workbook reader.
TEST(ShippedWorkbooks, ReadBackEqualsTheSources) {
  auto outputs = BuildAll(SourceTree(DATGEN_SOURCE_ROOT));
  ASSERT_TRUE(outputs.has_value()) << outputs.error().Text();
  // Comparing the names as sets catches both a built workbook that is not embedded and an embedded
  // one that the sources no longer produce.
  std::set<std::string> built, embedded;
  for (const auto& o : *outputs) built.insert(o.name);
  for (auto n : tunivo::datx::assert_files::ShippedNames()) embedded.emplace(n);
  EXPECT_EQ(built, embedded);

  for (const auto& out : *outputs) {
    // Adds the workbook's name to any failure below, which would otherwise not tell which one
    // differs.
    SCOPED_TRACE(out.name);
    auto bytes = tunivo::datx::assert_files::ShippedFile(out.name);
    ASSERT_TRUE(bytes.has_value());
    auto file = xlsx::File::OpenBytes(*bytes);
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    std::vector<std::string> sheetNames;
    for (const auto& s : out.sheets) sheetNames.push_back(s.name);
    // Compared as lists, so the order of the sheets counts too.
    EXPECT_EQ((*file)->GetSheetList(), sheetNames);
    for (const auto& sheet : out.sheets) {
      SCOPED_TRACE(sheet.name);
      auto rows = (*file)->GetRows(sheet.name);
      ASSERT_TRUE(rows.has_value()) << rows.error().Text();
      std::vector<Row> want, got;
      for (const auto& r : sheet.rows) want.push_back(Trimmed(r));
      // Blank rows at the end are then removed from what was read, but not from want, so a source
      // table that ends in a blank row would fail the comparison.
      for (const auto& r : *rows) got.push_back(Trimmed(r));
      while (!got.empty() && got.back().empty()) got.pop_back();
      EXPECT_EQ(got, want);
      auto merges = (*file)->GetMergeCells(sheet.name);
      ASSERT_TRUE(merges.has_value());
      std::vector<std::string> ranges;
      for (const auto& m : *merges) ranges.push_back(m.Range);
      // Copied because outputs is sorted here. Both sides are sorted so that only the set of
      // merged ranges matters, not the order in which the reader lists them.
      std::vector<std::string> wantRanges = sheet.merges;
      std::sort(ranges.begin(), ranges.end());
      std::sort(wantRanges.begin(), wantRanges.end());
      EXPECT_EQ(ranges, wantRanges);
    }
  }
}

// The demo set shows every feature of the format at least once.
TEST(ShippedWorkbooks, DemoSetCoversTheFormat) {
  SourceTree tree(DATGEN_SOURCE_ROOT);
  auto names = tree.DatNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_GE(names->size(), 3u);
  std::set<std::string> kinds;
  // The flags that start false need one match anywhere in the set. chinese starts true because it
  // must hold for every ZH row of index 6041, and one mismatch clears it for good.
  bool look = false, triggered = false, modbus = false, chinese = true;
  std::set<std::string> configKeys;
  bool noConfig = false, noPanel = false;
  for (const auto& name : *names) {
    for (std::string_view lang : kLangs) {
      auto sheets = BuildDat(tree, name, lang);
      ASSERT_TRUE(sheets.has_value()) << sheets.error().Text();
      // Returns an iterator into this turn's sheets, equal to end() if the sheet is absent.
      auto find = [&](std::string_view s) {
        return std::find_if(sheets->begin(), sheets->end(), [&](const SheetOut& x) { return x.name == s; });
      };
      // One DAT without the sheet is enough: the set must show that an optional sheet can be left
      // out.
      if (find("Config") == sheets->end()) noConfig = true;
      if (find("Panel_Group") == sheets->end()) noPanel = true;
      if (auto cfg = find("Config"); cfg != sheets->end())
        for (size_t r = 1; r < cfg->rows.size(); ++r) configKeys.insert(cfg->rows[r].at(0));
      // Needs no check against end(): BuildDat either adds a "Parameters" sheet or fails.
      const auto& params = *find("Parameters");
      // Skips the heads and the captions.
      for (size_t r = 2; r < params.rows.size(); ++r) {
        const Row& row = params.rows[r];
        // Cells are read by their position in kParameterColumns: 8 is Modbus, 10 Object_Type, 11
        // Object_Description, 12 Formula and 13 Reference. Reordering the columns means changing
        // these numbers.
        kinds.insert(row[10]);
        look = look || row[11].starts_with("LOOK(");
        // Counts a Formula that opens with "[" and has a line reading just "else", on a row that
        // also names a Reference.
        triggered = triggered ||
                    (row[12].starts_with("[") && row[12].find("\nelse\n") != std::string::npos && row[13] != "None");
        // "N" is treated like an empty cell, not as an address.
        modbus = modbus || (!row[8].empty() && row[8] != "N");
        if (lang == "ZH" && row[0] == "6041") chinese = chinese && row[2] == "状态字";
      }
    }
  }
  // A superset is enough, since rows without an Object_Type also put an empty string into kinds.
  EXPECT_THAT(kinds, ::testing::IsSupersetOf({"Bit", "Bit_Group", "Droplist", "5_Segment_Code", "Checkbox", "Common"}));
  EXPECT_TRUE(look);
  EXPECT_TRUE(triggered);
  EXPECT_TRUE(modbus);
  EXPECT_TRUE(chinese);
  EXPECT_TRUE(noConfig);
  EXPECT_TRUE(noPanel);
  EXPECT_TRUE(configKeys.contains("User_Unit"));
  EXPECT_TRUE(configKeys.contains("Factor_Group"));
}

}  // namespace
}  // namespace datgen
