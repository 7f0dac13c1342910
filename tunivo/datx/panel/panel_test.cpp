/*
 * Covers the panel reader: grouping and repeated items, the two ways in which a sheet ends early
 * without an error, and the failure on a key that is not hexadecimal.
 */
#include "tunivo/datx/panel/panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/params/number.h"
#include "tunivo/datx/testing/fixture.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx::panel {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using tunivo::datx::testing::SheetRows;
using utilx::testing::IsErr;

TEST(GetPanelIXs, GroupsAndItems) {
  SheetRows sheet({{"Display", "Index"},
                   {"P100 Motion  limits"},
                   {"d01", "604100"},
                   {"d02", "607A00"},
                   {"a", "b", "c"},  // logged and skipped
                   {"d01", "604100"},
                   {"P200 Speed"},
                   {"s1", "606C00"},
                   {},
                   {"P300 After the end"}});
  auto rows = sheet.Rows();
  auto panels = GetPanelIXs(rows);
  ASSERT_TRUE(panels.has_value()) << panels.error().Text();
  // The head row opens no group as it has two cells, and "P300" lies behind the empty row.
  ASSERT_EQ(panels->size(), 2u);
  const auto& p = (*panels)[0];
  EXPECT_EQ(p.Name, "P100 Motion  limits");
  EXPECT_EQ(p.Key, "P100");
  EXPECT_EQ(p.Label, "Motion  limits");  // split at single blanks, joined again
  // The three-cell row leaves the group open, so the second 604100 still joins it and is kept as a
  // repeat.
  EXPECT_THAT(p.IXs, ElementsAre(0x604100, 0x607A00, 0x604100));
  EXPECT_THAT(p.Segment, ElementsAre(Pair(0x604100, "d01"), Pair(0x607A00, "d02")));
  EXPECT_EQ(ToJson(p)["Segment"].dump(), R"({"6308096":"d01","6322688":"d02"})");
  EXPECT_EQ((*panels)[1].Key, "P200");
}

TEST(GetPanelIXs, HeadingWithoutBlankEndsTheSheet) {
  SheetRows sheet({{"P100 Motion"}, {"d01", "604100"}, {"P200"}, {"P300 More"}});
  auto rows = sheet.Rows();
  auto panels = GetPanelIXs(rows);
  ASSERT_TRUE(panels.has_value());
  // "P200" has no label part, which stops reading before "P300 More" is reached.
  ASSERT_EQ(panels->size(), 1u);
  EXPECT_EQ((*panels)[0].Key, "P100");
}

// A bad key fails the whole call, so the group already opened is not returned either.
TEST(GetPanelIXs, ItemNotHexFails) {
  SheetRows sheet({{"P100 Motion"}, {"d01", "60410G"}});
  auto rows = sheet.Rows();
  EXPECT_THAT(GetPanelIXs(rows), IsErr(params::ErrSyntax));
}

}  // namespace
}  // namespace tunivo::datx::panel
