/*
 * Checks where reading the Config sheet stops and how its JSON values become keys, with sheets
 * built in memory.
 */
#include "tunivo/datx/dat_cfg/dat_cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/testing/fixture.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx::dat_cfg {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tunivo::datx::testing::SheetRows;

TEST(GetDatCfg, RowsUntilOneWithoutValue) {
  // "Scope_Spand" has no value cell, so reading ends there and "After" is not returned. A missing
  // third cell becomes an empty comment, and the fourth cell is dropped.
  SheetRows sheet({{"Config", "Value", "Comment"},
                   {"Pulse_Mode", "1"},
                   {"User_Unit", R"({"position":["607A00"]})", "units", "extra"},
                   {"Scope_Spand"},
                   {"After", "end"}});
  auto rows = sheet.Rows();
  auto cfg = GetDatCfg(rows);
  ASSERT_TRUE(cfg.has_value());
  ASSERT_EQ(cfg->size(), 2u);
  EXPECT_EQ((*cfg)[0].Comment, "");
  EXPECT_EQ((*cfg)[1].Comment, "units");
  EXPECT_EQ(ToJson((*cfg)[1]).dump(), R"({"key":"User_Unit","value":"{\"position\":[\"607A00\"]}","comment":"units"})");

  // The very first data row ends the table, which is a success with no entries.
  SheetRows early({{"Config", "Value"}, {"Key only"}, {"Later", "1"}});
  auto earlyRows = early.Rows();
  EXPECT_THAT(GetDatCfg(earlyRows), utilx::testing::HasValue(IsEmpty()));
}

TEST(ToUserUnitODs, ListsOfKeys) {
  DatCfg c{"Factor_Group", R"({"position":["607A00","xyz"],"speed":["60FF00"],"acceleration":[]})", ""};
  auto ods = c.ToUserUnitODs();
  ASSERT_TRUE(ods.has_value());
  EXPECT_THAT((*ods)->Position, ElementsAre(0x607A00, 0));
  EXPECT_THAT((*ods)->Speed, ElementsAre(0x60FF00));
  EXPECT_THAT((*ods)->Acc, IsEmpty());
  // Text that is no JSON, a number where a string belongs, and an array at the top level fail
  // instead of giving empty lists.
  for (std::string bad : {"not json", R"({"position":[1]})", "[]"}) {
    EXPECT_FALSE((DatCfg{"k", bad, ""}.ToUserUnitODs()).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tunivo::datx::dat_cfg
