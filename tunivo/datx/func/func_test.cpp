/*
 * Runs one sheet through the menu reader that mixes leaf entries, an entry with children, rows to
 * be skipped and an empty row that ends reading, then checks the tree and its JSON.
 */
#include "tunivo/datx/func/func.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/testing/fixture.h"

namespace tunivo::datx::func {
namespace {

using ::testing::ElementsAre;
using tunivo::datx::testing::SheetRows;

TEST(GetDatFunc, Menu) {
  // The literals are broken after \x8C because a directly following "d" or "f" would be taken as a
  // further hex digit of the escape.
  SheetRows sheet({{"Menu", "Sub_Menu", "Menu_Code", "Function_Code"},
                   {"", "X", "x"},  // no entry yet: skipped
                   {"Modes", "", "md", "a,b"},
                   {"Lists", "All", "l_all"},
                   {"", "Mine", "l_my",
                    "c\xEF\xBC\x8C"
                    "d"},
                   {"Only label"},  // too short: skipped, starts nothing
                   {"", "Other", "l_o"},
                   {"Wide", "", "w",
                    "e\xEF\xBC\x8C"
                    "f"},
                   {},
                   {"After", "", "end"}});
  auto rows = sheet.Rows();
  auto menu = GetDatFunc(rows);
  ASSERT_TRUE(menu.has_value());
  // "After" lies behind the empty row and is not read.
  ASSERT_EQ(menu->size(), 3u);

  const auto& modes = (*menu)[0];
  EXPECT_EQ(modes.Label, "Modes");
  EXPECT_EQ(modes.Key, "md");
  EXPECT_THAT(modes.Codes, ElementsAre("a", "b"));
  EXPECT_TRUE(modes.Children.empty());

  const auto& lists = (*menu)[1];
  // With three children nothing is lifted, so the entry's own key stays empty.
  EXPECT_EQ(lists.Key, "");
  ASSERT_EQ(lists.Children.size(), 3u);
  EXPECT_EQ(lists.Children[0].Label, "All");
  EXPECT_EQ(lists.Children[0].Key, "l_all");
  EXPECT_TRUE(lists.Children[0].Codes.empty());
  EXPECT_THAT(lists.Children[1].Codes, ElementsAre("c", "d"));
  // The short row in between did not close "Lists".
  EXPECT_EQ(lists.Children[2].Key, "l_o");

  // The last entry is finished at the end of the sheet too.
  EXPECT_EQ((*menu)[2].Key, "w");
  EXPECT_THAT((*menu)[2].Codes, ElementsAre("e", "f"));

  EXPECT_EQ(ToJson(modes).dump(), R"({"key":"md","label":"Modes","children":null,"codes":["a","b"]})");
  EXPECT_EQ(ToJson(lists.Children[0]).dump(), R"({"key":"l_all","label":"All","children":null,"codes":null})");
}

}  // namespace
}  // namespace tunivo::datx::func
