/*
 * Builds small sheets in memory and checks the records, the JSON and the failures that GetCFGs
 * gives for them, then the base picked by getDataBase. The sheets share one set of merges, titles
 * and captions, so the tests differ only in their data rows.
 */
#include "tunivo/datx/scope_cfg/scope_cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/params/number.h"
#include "tunivo/datx/testing/fixture.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx::scope_cfg {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using tunivo::datx::testing::Row;
using tunivo::datx::testing::SheetRows;
using utilx::testing::IsErr;

// These ranges must agree with the columns of the two rows below: C1:D1 covers CH1 and CH2, and
// the empty strings in the titles are the covered cells. A and B span both rows and so have no
// caption.
const std::vector<std::string> kMerges = {"A1:A2", "B1:B2", "C1:D1", "E1:F1", "G1:J1"};
const Row kTitles = {"Num", "Template_Name", "Channel_Setting", "", "Sampling_Setting", "", "Trigger_Setting"};
const Row kCaptions = {"", "", "CH1", "CH2", "Time", "Amount", "Level", "Unit", "Mask", "Source"};

TEST(GetCFGs, Templates) {
  SheetRows sheet({kTitles,
                   kCaptions,
                   {"3", "speed loop", "606B0020", "", "16", "", "-100", "rpm", "0x00FF", "60410010"},
                   {"4", "x", "", "0x10", "", "", "0x10"},
                   {},
                   {"5"}},
                  kMerges);
  auto rows = sheet.Rows();
  auto cfgs = GetCFGs(rows, sheet.Merges());
  ASSERT_TRUE(cfgs.has_value()) << cfgs.error().Text();
  // The empty row stops the read, so the "5" row after it adds no record.
  ASSERT_EQ(cfgs->size(), 2u);
  const auto& c = (*cfgs)[0];
  EXPECT_EQ(c.Num, 3);
  EXPECT_EQ(c.TplName, "speed loop");
  // CH2 is empty in this row and therefore absent. The CH1 cell has no prefix and is read as
  // hexadecimal because of its caption.
  EXPECT_THAT(c.ChCFG, ElementsAre(Pair("CH1", 0x606B0020)));
  EXPECT_THAT(c.SplCFG, ElementsAre(Pair("Time", 16)));
  // The map sorts by caption, which puts "Unit" after "Source" despite the column order.
  EXPECT_THAT(c.TrigCFG, ElementsAre(Pair("Level", TrigValue(int64_t{-100})), Pair("Mask", TrigValue(int64_t{255})),
                                     Pair("Source", TrigValue(int64_t{0x60410010})), Pair("Unit", TrigValue("rpm"))));
  EXPECT_THAT((*cfgs)[1].ChCFG, ElementsAre(Pair("CH2", 16)));
  EXPECT_THAT((*cfgs)[1].TrigCFG, ElementsAre(Pair("Level", TrigValue(int64_t{16}))));
  // JSON shows numbers in decimal: 0x606B0020 is 1617625120.
  EXPECT_EQ(ToJson(c).dump(), R"({"num":3,"tpl_name":"speed loop","ch_cfg":{"CH1":1617625120},"spl_cfg":{"Time":16},)"
                              R"("trig_cfg":{"Level":-100,"Mask":255,"Source":1614872592,"Unit":"rpm"}})");
}

TEST(GetCFGs, BadNumbersFail) {
  // In a channel column 80000000 is read as hexadecimal, which is 2147483648, one more than a
  // signed 32-bit number holds.
  const std::vector<Row> bad = {
      {"x", "t"},                  // Num
      {"1", "t", "80000000"},      // beyond a signed 32-bit number
      {"1", "t", "", "", "fast"},  // sampling
  };
  for (const auto& row : bad) {
    SheetRows sheet({kTitles, kCaptions, row}, kMerges);
    auto rows = sheet.Rows();
    EXPECT_FALSE(GetCFGs(rows, sheet.Merges()).has_value()) << row[0];
  }
}

TEST(GetDataBase, Picks) {
  EXPECT_EQ(getDataBase("Level", "0x10"), std::make_pair(std::string("10"), 16));
  EXPECT_EQ(getDataBase("CH3", "606B0020"), std::make_pair(std::string("606B0020"), 16));
  EXPECT_EQ(getDataBase("Trigger Source", "10"), std::make_pair(std::string("10"), 16));
  EXPECT_EQ(getDataBase("Level", "10"), std::make_pair(std::string("10"), 10));
}

}  // namespace
}  // namespace tunivo::datx::scope_cfg
