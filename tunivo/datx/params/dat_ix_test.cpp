/*
 * Checks how sheet rows turn into keyed object rows, and how those rows are then stored, linked
 * and written out. Most tests build rows as plain cell texts, put heads and a caption row above
 * them and read the whole through LoadIXs, so head matching, cell parsing, formula sharing and
 * widget borrowing are exercised together. The later tests fill an IXMap directly, to check its
 * ordering and row stability and the dependency walk of DepODs without a sheet. The tests share
 * only constant heads and captions, so they can run in any order.
 */
#include "tunivo/datx/params/dat_ix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "tunivo/datx/params/number.h"
#include "tunivo/xlog/testing/app_log_file.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx::params {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using utilx::testing::ErrText;
using utilx::testing::IsErr;

using Row = std::vector<std::string>;

// The order matters: Obj fills its cells by these positions, and tests overwrite single cells by
// number, such as 8 for Raw_Type, 9 for Reference and 13 for Comment.
const Row kHeads = {
    "Index",     "Sub_Index",   "Object_Name", "Attribute",          "Max",    "Min", "Modbus", "Formula", "Raw_Type",
    "Reference", "Object_Type", "Data_Type",   "Object_Description", "Comment"};
const Row kCaption = {"索引", "子索引"};

// One object row in the column order of kHeads.
Row Obj(std::string index, std::string sub, std::string attr = "RW", std::string max = "", std::string min = "",
        std::string reference = "", std::string type = "", std::string desc = "", std::string formula = "") {
  // The formula is the last argument but the eighth cell, because the cells must follow kHeads.
  // Name, Modbus, raw type, data type and comment are fixed texts, so a test needing another value
  // there overwrites the cell afterwards.
  return {index, sub, "obj", attr, max, min, "N", formula, "DEC", reference, type, "Unsigned16", desc, "c"};
}

// Puts the caption row between heads and body, since loading passes over the second row. The first
// body row therefore gets RowNum 0.
utilx::Result<IXMap> Load(std::vector<Row> body, Row heads = kHeads) {
  std::vector<Row> rows = {heads, kCaption};
  for (auto& r : body) rows.push_back(std::move(r));
  VectorRows it(std::move(rows));
  return LoadIXs(it);
}

TEST(LoadIXs, HeadsMustAllBePresent) {
  Row missing(kHeads.begin(), kHeads.end() - 1);
  EXPECT_THAT(Load({}, missing), IsErr(ErrNGHead));
  Row wrongCase = kHeads;
  wrongCase[8] = "raw_type";
  EXPECT_THAT(Load({}, wrongCase), IsErr(ErrNGHead));

  // Line breaks and the workbook's carriage-return escape are cleaned away;
  // columns may stand in any order and extra ones are ignored.
  Row messy = kHeads;
  messy[8] = "Raw_Type\n";
  messy[9] = " Reference_x000D_";
  // Index now stands in column 13 and Comment in column 0. The object's cells are swapped the same
  // way below, and its extra "5" falls under "Default", so finding key 0x604100 shows that cells
  // are read by head and not by position.
  std::swap(messy[0], messy[13]);
  messy.push_back("Default");
  Row obj = Obj("6041", "0");
  std::swap(obj[0], obj[13]);
  obj.push_back("5");
  auto ixs = Load({obj}, messy);
  ASSERT_TRUE(ixs.has_value()) << ixs.error().Text();
  EXPECT_TRUE(ixs->contains(0x604100));
}

// Counting from 0 after the caption, the five body rows are 0 to 4: 6041 is 0, the empty row 1,
// 0x6040 2, and the two 2A10 rows 3 and 4. Subindexes "3" and "03" read as the same number, so
// both rows have key 0x2A1003 and three rows remain.
TEST(LoadIXs, RowNumbersKeysAndDuplicates) {
  auto ixs = Load({Obj("6041", "00"), {}, Obj("0x6040", "0"), Obj("2A10", "3", "R"), Obj("2A10", "03", "W")});
  ASSERT_TRUE(ixs.has_value()) << ixs.error().Text();
  ASSERT_EQ(ixs->size(), 3u);
  EXPECT_EQ(ixs->at(0x604100).RowNum, 0);
  EXPECT_EQ(ixs->at(0x604000).RowNum, 2);  // the empty row still counts
  // The later duplicate wins, with its own row number.
  EXPECT_EQ(ixs->at(0x2A1003).RowNum, 4);
  // The later row replaces the earlier one whole; flags of the two are not merged.
  EXPECT_TRUE(ixs->at(0x2A1003).W);
  EXPECT_FALSE(ixs->at(0x2A1003).R);
}

// The object row stands second, where the caption belongs, so it is passed over even though it is
// well formed. A sheet without object rows loads as an empty map, not as an error.
TEST(LoadIXs, CaptionRowIsNeverARow) {
  std::vector<Row> rows = {kHeads, Obj("6041", "0")};
  VectorRows it(rows);
  auto ixs = LoadIXs(it);
  ASSERT_TRUE(ixs.has_value());
  EXPECT_THAT(*ixs, IsEmpty());
}

// One bad row fails the whole load, even after a good one. Besides the two missing keys this
// covers a formula and a widget description that cannot be parsed, whose errors come through to
// the caller.
TEST(LoadIXs, MissingIndexFailsTheSheet) {
  EXPECT_THAT(Load({Obj("6041", "0"), Obj("", "0")}), ErrText("index is nil"));
  EXPECT_THAT(Load({Obj("6041", "")}), ErrText("sub index is nil"));
  EXPECT_THAT(Load({Obj("6041", "0", "RW", "", "", "", "", "", "N*2")}), ErrText("NG_FORMULA"));
  EXPECT_THAT(Load({Obj("6041", "0", "RW", "", "", "", "Droplist", "read\n0:a")}), ErrText("NG_RW"));
}

// Each case loads a sheet of one row and checks the fields made from it. A Reference cell of NONE
// or 无 gives an empty list, while an empty cell gives a list holding one empty text.
TEST(LoadIXs, Cells) {
  struct Case {
    std::string name;
    Row row;
    std::function<void(const DatIX&)> check;
  };
  const std::vector<Case> cases = {
      {"limits", Obj("1", "0", "", "0x7FFFFFFF", "-100"),
       [](const DatIX& ix) {
         EXPECT_EQ(ix.MaxValue, 2147483647);
         EXPECT_EQ(ix.MinValue, -100);
       }},
      {"unreadable limits", Obj("1", "0", "", "0X10", " 5"),
       [](const DatIX& ix) {
         // Neither an upper-case "0X" prefix nor a leading blank is accepted in a limit. Such a
         // limit is left unset and the sheet still loads.
         EXPECT_EQ(ix.MaxValue, std::nullopt);
         EXPECT_EQ(ix.MinValue, std::nullopt);
       }},
      {"no limit from abc", Obj("1", "0", "", "abc"), [](const DatIX& ix) { EXPECT_EQ(ix.MaxValue, std::nullopt); }},
      {"references", Obj("1", "0", "", "", "", "2A1100,2A1003"),
       [](const DatIX& ix) { EXPECT_THAT(ix.RelyIndex, ElementsAre("2A1100", "2A1003")); }},
      {"None", Obj("1", "0", "", "", "", "NONE"), [](const DatIX& ix) { EXPECT_THAT(ix.RelyIndex, IsEmpty()); }},
      {"none chinese", Obj("1", "0", "", "", "", "无"), [](const DatIX& ix) { EXPECT_THAT(ix.RelyIndex, IsEmpty()); }},
      {"empty reference", Obj("1", "0"), [](const DatIX& ix) { EXPECT_THAT(ix.RelyIndex, ElementsAre("")); }},
      {"flags rwsl", Obj("1", "0", "rwsl"),
       [](const DatIX& ix) {
         // Attribute letters count in either case. The "s" has no flag of its own and is passed
         // over without an error.
         EXPECT_TRUE(ix.R && ix.W && ix.L);
         EXPECT_FALSE(ix.P || ix.T || ix.B || ix.N || ix.M);
       }},
      {"flags BELPRWS", Obj("1", "0", "BELPRWS"),
       [](const DatIX& ix) {
         EXPECT_TRUE(ix.B && ix.L && ix.P && ix.R && ix.W);
         EXPECT_FALSE(ix.T || ix.N || ix.M);
       }},
      {"description trimmed of line feeds", Obj("1", "0", "", "", "", "", "Common", "\n\nx\n"),
       [](const DatIX& ix) {
         EXPECT_EQ(ix.CommentCH.Text, "x");
         // Guards the access below. Inside a lambda a failed ASSERT leaves only the lambda, so the
         // remaining cases still run.
         ASSERT_NE(ix.UX, nullptr);
         EXPECT_EQ(ix.UX->Type, "num");
       }},
      {"description kept whole but its trailing line feeds",
       Obj("1", "0", "", "", "", "", "Bit", "bit0:Ready\nbit1:Run\n\n"),
       [](const DatIX& ix) { EXPECT_EQ(ix.CommentCH.Text, "bit0:Ready\nbit1:Run"); }},
      {"formula parsed", Obj("1", "0", "", "", "", "", "", "", "[RAW ms]N"),
       [](const DatIX& ix) {
         ASSERT_NE(ix.Formula, nullptr);
         // The rule is looked up by its unit text with the brackets included.
         EXPECT_EQ(ix.Formula->FormulaRules.at(0)->UnitRules.at("[RAW ms]"), "N");
         EXPECT_EQ(ix.UsingFormula, nullptr);  // set only when a DAT is handed out
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ixs = Load({c.row});
    // Here a failed ASSERT ends the whole test, so the cases after a row that does not load are
    // not run.
    ASSERT_TRUE(ixs.has_value()) << ixs.error().Text();
    ASSERT_EQ(ixs->size(), 1u);
    c.check(ixs->begin()->second);
  }
}

TEST(LoadIXs, RowsShareFormulasAndListsYetEachFormulaNamesItsRow) {
  auto ixs = Load({Obj("1", "0", "", "", "", "2A1100", "", "", "[RAW ms]N"),
                   Obj("1", "1", "", "", "", "2A1100", "", "", "[RAW ms]N"),
                   Obj("1", "2", "", "", "", "2A1101", "", "", "[RAW s]N")});
  ASSERT_TRUE(ixs.has_value()) << ixs.error().Text();
  auto& a = ixs->at(0x100);
  auto& b = ixs->at(0x101);
  auto& c = ixs->at(0x102);
  EXPECT_EQ(a.Formula, b.Formula);
  EXPECT_NE(a.Formula, c.Formula);
  // Equal begin iterators mean that both rows refer to the same stored list, not merely to equal
  // texts.
  EXPECT_EQ(a.RelyIndex.begin(), b.RelyIndex.begin());
  EXPECT_THAT(c.RelyIndex, ElementsAre("2A1101"));
  // Loading leaves UsingFormula unset; a null configuration puts each row's sheet formula in force
  // before the JSON is made.
  for (auto* ix : {&a, &b, &c}) (void)ix->SetMode(nullptr);
  EXPECT_EQ(ToJson(a)["formula"]["od"], 0x100);
  EXPECT_EQ(ToJson(b)["formula"]["od"], 0x101);
  EXPECT_EQ(ToJson(c)["formula"]["od"], 0x102);
  auto own = ToJson(c)["formula"];
  // The shared formula has od 0, so the row's own key is set back to 0 before the two are
  // compared; everything else must match.
  own["od"] = 0;
  EXPECT_EQ(own, formula::ToJson(*c.Formula));
  EXPECT_EQ(ToJson(b)["ris"], nlohmann::ordered_json({"2A1100"}));
}

// The row ends after Attribute. A Reference cell that is absent leaves the list empty, unlike one
// that is present but empty.
TEST(LoadIXs, ShortRowLeavesLaterFieldsEmpty) {
  auto ixs = Load({{"6041", "0", "name", "R"}});
  ASSERT_TRUE(ixs.has_value());
  const auto& ix = ixs->at(0x604100);
  EXPECT_EQ(ix.ObjectName, "name");
  EXPECT_THAT(ix.RawType, IsEmpty());
  EXPECT_THAT(ix.RelyIndex, IsEmpty());
}

TEST(LoadIXs, RawTypeSplitsAtSlash) {
  Row r = Obj("1", "0");
  r[8] = "HEX/Bit";
  auto ixs = Load({r});
  ASSERT_TRUE(ixs.has_value());
  EXPECT_THAT(ixs->begin()->second.RawType, ElementsAre("HEX", "Bit"));
}

// 2A1005 looks at 2A1004, which looks at 2A1003, so all three end with the same widget object and
// not with copies. A look at a key without a row leaves the widget null and does not fail the
// load.
TEST(LoadIXs, LookBorrowsWidgets) {
  auto ixs = Load({
      Obj("2A10", "3", "", "", "", "", "Droplist", "0:off\n1:on"),
      Obj("2A10", "4", "", "", "", "", "Bit", "see LOOK(2A1003)"),   // own type ignored
      Obj("2A10", "5", "", "", "", "", "Droplist", "LOOK(2A1004)"),  // a chain reaches the final widget
      Obj("2A10", "6", "", "", "", "", "Droplist", "LOOK(7FFF00)"),  // no such row
  });
  ASSERT_TRUE(ixs.has_value()) << ixs.error().Text();
  auto own = ixs->at(0x2A1003).UX;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(ixs->at(0x2A1004).UX, own);
  EXPECT_EQ(ixs->at(0x2A1005).UX, own);
  EXPECT_EQ(ixs->at(0x2A1006).UX, nullptr);
}

// A target that is not a hexadecimal key fails the sheet, unlike a readable key that has no row.
TEST(LoadIXs, LookErrors) { EXPECT_THAT(Load({Obj("1", "0", "", "", "", "", "", "LOOK(xyz)")}), IsErr(ErrSyntax)); }

// A chain that comes back on itself reaches no widget: its rows get none, a
// warning goes to the program log, and the sheet loads.
TEST(LoadIXs, LookCycleEndsWithoutAWidget) {
  xlog::testing::AppLogFile log;
  auto ixs = Load({
      Obj("1", "0", "", "", "", "", "", "LOOK(200)"),
      Obj("2", "0", "", "", "", "", "", "LOOK(100)"),
      Obj("3", "0", "", "", "", "", "", "LOOK(300)"),  // itself
      Obj("4", "0", "", "", "", "", "", "LOOK(100)"),  // into the cycle
      Obj("5", "0", "", "", "", "", "Droplist", "0:off\n1:on"),
      Obj("6", "0", "", "", "", "", "", "LOOK(500)"),
  });
  ASSERT_TRUE(ixs.has_value()) << ixs.error().Text();
  for (int64_t key : {0x100, 0x200, 0x300, 0x400}) EXPECT_EQ(ixs->at(key).UX, nullptr) << std::hex << key;
  ASSERT_NE(ixs->at(0x500).UX, nullptr);
  EXPECT_EQ(ixs->at(0x600).UX, ixs->at(0x500).UX);
  // One warning is logged for each row left without a widget, including 000400, which only leads
  // into the cycle. The working look from 000600 to 000500 logs nothing.
  EXPECT_THAT(log.Lines(), ElementsAre("level=WARN msg=\"ux look cycle\" od=000100 row=0",
                                       "level=WARN msg=\"ux look cycle\" od=000200 row=1",
                                       "level=WARN msg=\"ux look cycle\" od=000300 row=2",
                                       "level=WARN msg=\"ux look cycle\" od=000400 row=3"));
}

TEST(ODKey, IndexAndSubIndex) {
  EXPECT_EQ(ODKey(0x6041, 0), 0x604100);
  EXPECT_EQ(ODKey(0x1, 0x2), 0x102);
  // A subindex above 0xFF is not cut: the key grows a digit.
  EXPECT_EQ(ODKey(0x6041, 0x100), 0x6041100);
  // Wide indexes keep every digit before the subindex's two.
  EXPECT_EQ(ODKey(0x12345, 0xFF), 0x12345FF);
  // These keys need more than 32 bits, so they must stay in int64_t throughout.
  EXPECT_EQ(ODKey(0xFFFFFFFF, 0xFF), 0xFFFFFFFFFF);
  EXPECT_EQ(ODKey(0x100000000, 0x1), 0x10000000001);
  EXPECT_EQ(ODKey(0, 0), 0);
}

// The ordered JSON type keeps the order of insertion, so this fixes the order of the keys as well
// as their names. Unset values are written as null and their keys stay.
TEST(ToJson, RowKeys) {
  auto ixs = Load({Obj("6041", "0", "RW", "10", "", "", "Common", "")});
  ASSERT_TRUE(ixs.has_value());
  auto j = ToJson(ixs->at(0x604100));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("row_num", "index", "max_value", "min_value", "modbus_addr", "ix_name", "formula_txt",
                                "ris", "formula", "raw_type", "ux_type", "data_type", "description", "comment", "ux",
                                "r", "w", "l", "p", "t", "b", "n", "m"));
  EXPECT_EQ(j["max_value"], 10);
  EXPECT_TRUE(j["min_value"].is_null());
  EXPECT_TRUE(j["formula"].is_null());
}

}  // namespace
}  // namespace tunivo::datx::params

namespace tunivo::datx::params {
namespace {

// Fills the dependency list in use directly, the one DepODs follows, so no sheet or SetMode call
// is needed. The keys in the lists are hexadecimal texts.
IXMap DepRows(std::map<int64_t, std::vector<std::string>> deps) {
  IXMap rows;
  for (auto& [k, d] : deps) {
    rows[k].Index = k;
    std::vector<Text> items(d.begin(), d.end());
    rows[k].UsingDepODs = TextList(items);
  }
  return rows;
}

std::vector<int64_t> Keys(const IXMap& m) {
  std::vector<int64_t> out;
  for (const auto& [key, row] : m) out.push_back(key);
  return out;
}

TEST(IXMap, KeepsKeyOrderAndRowsInPlace) {
  IXMap m;
  // 7919 shares no factor with 1000, so the formula below gives each key from 0 to 999 once,
  // starting 0, 919, 838.
  std::vector<int64_t> added;
  // Far more rows than one block, in a scrambled order.
  for (int64_t i = 0; i < 1000; ++i) added.push_back((i * 7919) % 1000);
  DatIX* first = nullptr;
  for (int64_t key : added) {
    DatIX row;
    row.RowNum = key;
    auto [it, made] = m.emplace(key, std::move(row));
    EXPECT_TRUE(made);
    if (first == nullptr) first = &it->second;
  }
  EXPECT_EQ(first, &m.at(added.front()));  // rows never move
  EXPECT_EQ(m.size(), 1000u);
  auto keys = Keys(m);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  DatIX other;
  other.RowNum = -1;
  // The row is passed by value, so other is copied and can be used again for the replacement
  // below.
  EXPECT_FALSE(m.emplace(5, other).second);  // a key keeps its row
  EXPECT_EQ(m.at(5).RowNum, 5);
  EXPECT_FALSE(m.insert_or_assign(5, other).second);  // or has it replaced
  EXPECT_EQ(m.at(5).RowNum, -1);
  EXPECT_EQ(m.find(1000), m.end());
  EXPECT_FALSE(m.contains(-3));
  EXPECT_THROW((void)m.at(1000), std::out_of_range);
  m[1000].RowNum = 7;  // made on first use
  EXPECT_EQ(m.at(1000).RowNum, 7);

  // Taken while key 0 is still present, so the copy holds 1001 rows, keys 0 to 1000, whatever is
  // erased from m afterwards.
  IXMap copy = m;
  EXPECT_EQ(m.erase(0), 1u);
  EXPECT_EQ(m.erase(0), 0u);
  copy.at(1).RowNum = 99;
  EXPECT_EQ(m.at(1).RowNum, 1);  // copies are independent
  EXPECT_EQ(Keys(copy).front(), 0);
  EXPECT_EQ(Keys(m).front(), 1);

  IXMap moved = std::move(copy);
  EXPECT_EQ(moved.size(), 1001u);
  copy = moved;  // a moved-from map takes a new value
  EXPECT_EQ(copy.at(1).RowNum, 99);
}

TEST(DepODs, DepthFirstEachOnce) {
  // 1 → 2, 3 ; 2 → 4 ; 3 → 4, 9 (no row), "" and "zz" skipped.
  auto rows = DepRows({{1, {"000002", "", "000003"}}, {2, {"000004"}}, {3, {"000004", "000009", "zz"}}, {4, {}}});
  // From 1 the walk takes 2 and, below it, 4. Then comes 3, whose 4 is already listed, and last 9,
  // which is listed although it has no row.
  EXPECT_THAT(DepODs(rows, 1), utilx::testing::HasValue(ElementsAre(2, 4, 3, 9)));
  EXPECT_THAT(DepODs(rows, 4), utilx::testing::HasValue(IsEmpty()));
  // A starting key without a row gives an empty list, not an error.
  EXPECT_THAT(DepODs(rows, 77), utilx::testing::HasValue(IsEmpty()));
}

// Reaching a key twice by separate branches is allowed, as with 4 in the test above; only a key
// that leads back to itself fails. Starting at 1, the path 1, 2, 3 returns to 1, which the error
// names in six digits.
TEST(DepODs, CycleFails) {
  auto rows = DepRows({{1, {"000002"}}, {2, {"000003"}}, {3, {"000001"}}, {5, {"000005"}}});
  EXPECT_THAT(DepODs(rows, 1), ErrText("od dependency cycle: 000001"));
  EXPECT_THAT(DepODs(rows, 2), IsErr(ErrDepCycle));
  EXPECT_THAT(DepODs(rows, 5), IsErr(ErrDepCycle));
}

}  // namespace
}  // namespace tunivo::datx::params
