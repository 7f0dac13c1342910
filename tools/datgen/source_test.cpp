/*
 * Checks the parsers on literal texts and SourceTree on a small tree written to disk. The parser
 * tests run tables of cases, with the input streamed into a failure so the case can be told, and
 * the error tests compare the full message including its line number. SourceTreeTest builds its
 * tree afresh for each test and removes it afterwards, so a test may add broken files without
 * disturbing the others.
 */
#include "tools/datgen/source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace datgen {
namespace {

using ::testing::ElementsAre;
using Rows = std::vector<std::vector<std::string>>;

// Each case gives a text, the rows it must produce and the merges collected beside them.
TEST(ParseTable, CellsAndDirectives) {
  struct Case {
    std::string text;
    Rows rows;
    std::vector<std::string> merges;
  };
  // A doubled backslash here is one in the parsed text, so "\\n" is an escape while "\n" ends a
  // line. Empty cells at the start of a row stay because they hold the column positions; those at
  // the end go. The case of escaped newlines shows that trimming runs before unescaping: the
  // resulting line breaks survive.
  const std::vector<Case> cases = {
      {"a | b | c\n", {{"a", "b", "c"}}, {}},
      {"  a|b  \n\n# comment | x\n", {{"a", "b"}}, {}},
      {"| | CH1 | CH2\n", {{"", "", "CH1", "CH2"}}, {}},
      {"a | | c | | \n", {{"a", "", "c"}}, {}},
      {"0:off\\n1:on | x\\|y | a\\\\b\n", {{"0:off\n1:on", "x|y", "a\\b"}}, {}},
      {"\\# not a comment | \\@x\n", {{"# not a comment", "@x"}}, {}},
      {"  \\n  |  \\nlead\n", {{"\n", "\nlead"}}, {}},
      {"@merge A1:B1\nDrive | \n@empty\nx\n", {{"Drive"}, {}, {"x"}}, {"A1:B1"}},
      {"a\r\nb\r\n", {{"a"}, {"b"}}, {}},
      {"last line without newline", {{"last line without newline"}}, {}},
  };
  for (const auto& c : cases) {
    auto t = ParseTable(c.text);
    // ASSERT stops here on failure, as the lines below read the table.
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().Text();
    EXPECT_EQ(t->rows, c.rows) << c.text;
    EXPECT_EQ(t->merges, c.merges) << c.text;
  }
}

TEST(ParseTable, ErrorsNameTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok\nbad \\q escape\n", "line 2: unknown escape \\q"},
      {"ends in \\", "line 1: escape at end of line"},
      {"a \\ | b", "line 1: unknown escape \\ "},
      {"\n\n@merge A1-B1\n", "line 3: bad merge range 'A1-B1'"},
      {"@merge a1:b1\n", "line 1: bad merge range 'a1:b1'"},
      {"@merged A1:B1\n", "line 1: unknown directive '@merged'"},
      {"@empty now\n", "line 1: unknown directive '@empty'"},
      {"| |\n", "line 1: row without cells (write @empty for an empty row)"},
  };
  for (const auto& [text, want] : cases) {
    auto t = ParseTable(text);
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(t.error().Text(), want) << text;
  }
}

// Covers a value over several lines, a language suffix, a short address and an empty value in one
// text.
TEST(ParseObjects, RecordsFieldsAndLanguages) {
  auto objs = ParseObjects(
      "# dictionary\n"
      "[6040:00]\n"
      "Object_Name = Control word\n"
      "Object_Name.ZH = 控制字\n"
      "Object_Description =\n"
      "  bit0:Switch on\n"
      "\tbit1:Enable voltage  \n"
      "Formula = [RAW ms]N\n"
      "\n"
      "[1a]\n"
      "Comment =\n"
      "Data_Type = Unsigned8\n");
  ASSERT_TRUE(objs.has_value()) << objs.error().Text();
  ASSERT_EQ(objs->size(), 2u);
  const auto& cw = (*objs)[0];
  // 0x6040 moved up 8 bits, with subindex 0.
  EXPECT_EQ(cw.Key(), 0x604000u);
  EXPECT_EQ(cw.line, 2);
  EXPECT_EQ(cw.Get("Object_Name"), "Control word");
  // There is no Object_Name.EN, so the plain field answers.
  EXPECT_EQ(cw.Get("Object_Name", "EN"), "Control word");
  EXPECT_EQ(cw.Get("Object_Name", "ZH"), "控制字");
  // The value starts empty, so no newline leads it, and the indents and the blanks after "voltage"
  // are trimmed away.
  EXPECT_EQ(cw.Get("Object_Description", "ZH"), "bit0:Switch on\nbit1:Enable voltage");
  // A '[' opens a header only at the start of a line; within a value it is plain text.
  EXPECT_EQ(cw.Get("Formula"), "[RAW ms]N");
  // The field belongs to the second object; a lookup does not reach beyond its own record.
  EXPECT_FALSE(cw.Find("Comment").has_value());
  const auto& short_ = (*objs)[1];
  // Lower-case digits and a missing subindex are accepted: 0x1a moved up 8 bits is 0x1A00.
  EXPECT_EQ(short_.Key(), 0x1A00u);
  // Find tells a field that is present but empty from a missing one; Get returns "" for both.
  ASSERT_TRUE(short_.Find("Comment").has_value());
  EXPECT_EQ(*short_.Find("Comment"), "");
  EXPECT_EQ(short_.Get("Data_Type"), "Unsigned8");
}

TEST(ParseObjects, ErrorsNameTheLine) {
  // 10000 and 100 are the first values past the limits FFFF and FF. In the last case the comment
  // closes the value of A, so the indented line after it has nothing to continue, although the one
  // before it was taken.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Object_Name = x\n", "line 1: field before the first object header"},
      {"[6040:00]\nA = 1\nA = 2\n", "line 3: field A given twice"},
      {"[6040:00]\n[6040]\n", "line 2: object 6040 already defined on line 1"},
      {"[10000:00]\n", "line 1: bad object address '10000:00'"},
      {"[6040:100]\n", "line 1: bad object address '6040:100'"},
      {"[60G0:00]\n", "line 1: bad object address '60G0:00'"},
      {"[6040:00\n", "line 1: bad object header"},
      {"[6040:00]\nno equals sign\n", "line 2: expected 'Field = value'"},
      {"[6040:00]\nbad name = 1\n", "line 2: bad field name 'bad name'"},
      {"[6040:00]\n  indented first\n", "line 2: indented line continues no field"},
      {"[6040:00]\nA =\n  one\n# ends A\n  two\n", "line 5: indented line continues no field"},
  };
  for (const auto& [text, want] : cases) {
    auto objs = ParseObjects(text);
    ASSERT_FALSE(objs.has_value()) << text;
    EXPECT_EQ(objs.error().Text(), want) << text;
  }
}

// Object 6041 is in both inputs, 1000 only in base and 2000:01 only in over, so replacing, keeping
// and adding are all covered.
TEST(MergeObjects, LaterRecordReplacesWholeRecordAndResultIsSorted) {
  auto base = ParseObjects("[6041]\nA = base\nB = base only\n[1000]\nA = x\n");
  auto over = ParseObjects("[6041]\nA = over\n[2000:01]\nA = new\n");
  ASSERT_TRUE(base && over);
  auto merged = MergeObjects(*base, *over);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].Key(), 0x100000u);
  EXPECT_EQ(merged[1].Key(), 0x200001u);
  EXPECT_EQ(merged[2].Key(), 0x604100u);
  EXPECT_EQ(merged[2].Get("A"), "over");
  // B stood only in the base record and must not shine through.
  EXPECT_FALSE(merged[2].Find("B").has_value());
}

TEST(ParseSourceNumber, DecimalOrLowerCasePrefixedHex) {
  // "0x" has no digits left once the prefix is gone. "0X10" is read as decimal and stops at the X.
  // from_chars knows a minus sign but no plus, and the last number does not fit in 64 bits.
  const std::vector<std::pair<std::string_view, std::optional<int64_t>>> cases = {
      {"100", 100},
      {"-128", -128},
      {"0x7FFFFFFF", 0x7FFFFFFF},
      {"0xffff", 0xFFFF},
      {"0", 0},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"0X10", std::nullopt},
      {"1 0", std::nullopt},
      {"abc", std::nullopt},
      {"+5", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseSourceNumber(text), want) << text;
}

// Gives each test a tree with common files and three firmware folders: 1.0 overrides some sheets
// and omits others, 2.0 has one sheet of its own, and 0.9 is empty.
class SourceTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's tree.
    root_ = std::filesystem::path(::testing::TempDir()) / ("datgen_tree_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    Write("common/Parameters.od", "[1000]\nA = common\n[6041]\nA = common\n");
    Write("common/Error.tbl", "common error\n");
    Write("common/Function.EN.tbl", "common EN function\n");
    Write("common/Function.tbl", "common function\n");
    Write("common/Config.tbl", "common config\n");
    Write("dats/1.0/Parameters.od", "[6041]\nA = own\n[2000]\nA = own\n");
    Write("dats/1.0/Error.ZH.tbl", "own ZH error\n");
    Write("dats/1.0/dat.conf", "# no configuration here\nomit = Config, Panel_Group\n");
    Write("dats/2.0/Function.tbl", "own function\n");
    // An empty folder still counts as a firmware name.
    std::filesystem::create_directories(root_ / "dats" / "0.9");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates missing parent folders and replaces an existing file. The temporary stream closes at
  // the end of the statement, so the text is on disk before the next read.
  void Write(const std::string& rel, const std::string& text) {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string SheetText(std::string_view dat, std::string_view sheet, std::string_view lang) {
    auto t = SourceTree(root_).DatSheet(dat, sheet, lang);
    EXPECT_TRUE(t.has_value()) << t.error().Text();
    if (!t || !*t) return "<none>";
    return (*t)->rows.at(0).at(0);
  }
  std::filesystem::path root_;
};

TEST_F(SourceTreeTest, SheetPrecedence) {
  struct Case {
    std::string_view dat, sheet, lang, want;
  };
  // The own plain Function of 2.0 beats the common EN one: the folder ranks above the language.
  // 1.0 has only a ZH Error table, so EN falls back to the common file.
  const std::vector<Case> cases = {
      {"1.0", "Error", "ZH", "own ZH error"},          {"1.0", "Error", "EN", "common error"},
      {"1.0", "Function", "EN", "common EN function"}, {"1.0", "Function", "ZH", "common function"},
      {"2.0", "Function", "EN", "own function"},       {"1.0", "Config", "EN", "<none>"},  // omitted by dat.conf
      {"2.0", "Config", "EN", "common config"},        {"2.0", "Motor", "EN", "<none>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SheetText(c.dat, c.sheet, c.lang), c.want) << c.dat << " " << c.sheet << " " << c.lang;
}

TEST_F(SourceTreeTest, NamesObjectsAndErrors) {
  SourceTree tree(root_);
  auto names = tree.DatNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_THAT(*names, ElementsAre("0.9", "1.0", "2.0"));

  auto objs = tree.DatObjects("1.0");
  ASSERT_TRUE(objs.has_value()) << objs.error().Text();
  std::vector<std::string> got;
  for (const auto& o : *objs) got.push_back(o.Get("A"));
  EXPECT_THAT(got, ElementsAre("common", "own", "own"));  // 1000, 2000, 6041

  // The same key twice within one file is an error, unlike the same key in the common and the own
  // file. The message must carry the path of the own file.
  Write("dats/2.0/Parameters.od", "[6041]\n[6041]\n");
  auto bad = tree.DatObjects("2.0");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            (root_ / "dats/2.0/Parameters.od").string() + ": line 2: object 6041 already defined on line 1");

  // The common Config table exists, yet the call must fail, because dat.conf is read first.
  // DatSheet does not touch the broken Parameters.od left from above.
  Write("dats/2.0/dat.conf", "skip = Config\n");
  auto conf = tree.DatSheet("2.0", "Config", "EN");
  ASSERT_FALSE(conf.has_value());
  EXPECT_EQ(conf.error().Text(), (root_ / "dats/2.0/dat.conf").string() + ": line 1: expected 'omit = Sheet ...'");
}

}  // namespace
}  // namespace datgen
