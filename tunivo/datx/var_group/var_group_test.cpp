/*
 * Runs sheets through reading, checking and the Modbus extension, then compares the item tree, the
 * column data and the JSON text. Read joins the first two steps, so a mismatch between items and
 * data arrives as an error just as a bad cell does.
 */
#include "tunivo/datx/var_group/var_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/testing/fixture.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx::var_group {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using tunivo::datx::testing::SheetRows;
using utilx::testing::IsErr;

utilx::Result<VarGroup> Read(const SheetRows& sheet) {
  auto rows = sheet.Rows();
  auto g = GetVarGroup(rows, sheet.Merges());
  if (!g) return g;
  if (auto st = CheckVarGroup(*g); !st) return utilx::Fail(st.error());
  return g;
}

TEST(GetVarGroup, ItemsDataAndModbusGroup) {
  // The merges are listed out of column order, yet the items come out by column: Drive on 0 and 1,
  // Motor on 2, RS485 on 3. The last row starts with an empty cell, so its key must land in column
  // 1.
  SheetRows sheet({{"Drive", "", "Motor", "RS485"},
                   {"Props", "Setup"},
                   {"604100", "607A00", "2A1003", "2D0100"},
                   {},
                   {"", "607B00"}},
                  {"C1:C2", "A1:B1", "D1:D2"});
  auto g = Read(sheet);
  ASSERT_TRUE(g.has_value()) << g.error().Text();

  // Two of the four objects count as having an address: "N" and the empty text are left out. The
  // lower key is inserted last to show that the result follows key order.
  params::IXMap ixs;
  ixs[0x200100].ModBusAddr = "0x10";
  ixs[0x200200].ModBusAddr = "N";
  ixs[0x200300].ModBusAddr = "";
  ixs[0x100000].ModBusAddr = "7";
  AddModbusGroup(*g, ixs);

  ASSERT_EQ(g->Items.size(), 3u);
  const auto& drive = g->Items[0];
  EXPECT_EQ(drive.Title, "Drive");
  EXPECT_EQ(drive.Key, "0,1");
  ASSERT_EQ(drive.Children.size(), 2u);
  EXPECT_EQ(drive.Children[0].Title, "Props");
  EXPECT_EQ(drive.Children[1].Key, "1");
  EXPECT_EQ(g->Items[1].Key, "2");
  EXPECT_THAT(g->Items[1].Children, IsEmpty());
  const auto& rs = g->Items[2];
  EXPECT_EQ(rs.Key, "3,100");
  // RS485 covers one column and so had no children; both come from AddModbusGroup.
  ASSERT_EQ(rs.Children.size(), 2u);
  EXPECT_EQ(rs.Children[0].Title, "cfg");
  EXPECT_EQ(rs.Children[0].Key, "3");
  EXPECT_EQ(rs.Children[0].Index, 3);
  EXPECT_EQ(rs.Children[1].Title, "modbus");
  EXPECT_EQ(rs.Children[1].Index, 100);

  EXPECT_THAT(g->Data, ElementsAre(Pair(0, ElementsAre(0x604100u)), Pair(1, ElementsAre(0x607A00u, 0x607B00u)),
                                   Pair(2, ElementsAre(0x2A1003u)), Pair(3, ElementsAre(0x2D0100u)),
                                   Pair(100, ElementsAre(0x100000u, 0x200100u))));

  auto j = ToJson(*g);
  EXPECT_EQ(j["items"][1].dump(), R"({"title":"Motor","key":"2","read_only":true,"Index":2})");
  // Keys are written as decimal numbers: 0x100000 is 1048576 and 0x200100 is 2097408.
  EXPECT_EQ(j["data"]["100"].dump(), "[1048576,2097408]");
}

TEST(GetVarGroup, ConsistencyFailures) {
  // Data in a column that belongs to no group.
  SheetRows stray({{"Motor"}, {}, {"604100", "607A00"}}, {"A1:A2"});
  EXPECT_THAT(Read(stray), IsErr(ErrNotMatch));
  // A multi-column group without a first caption is dropped, so its data no
  // longer matches any item.
  SheetRows dropped({{"Motor", "Drive"}, {"", "", "Setup"}, {"604100", "607A00", "607B00"}}, {"A1:A2", "B1:C1"});
  EXPECT_THAT(Read(dropped), IsErr(ErrNotMatch));
  // OD keys are hexadecimal.
  SheetRows bad({{"Motor"}, {}, {"60410G"}}, {"A1:A2"});
  EXPECT_FALSE(Read(bad).has_value());
}

TEST(AddModbusGroup, WithoutRS485NothingChanges) {
  VarGroup g;
  g.Items.push_back({"Motor", "0", true, 0, {}});
  params::IXMap ixs;
  ixs[1].ModBusAddr = "5";
  AddModbusGroup(g, ixs);
  EXPECT_EQ(g.Items[0].Key, "0");
  EXPECT_FALSE(g.Data.contains(kModbusColumn));
}

}  // namespace
}  // namespace tunivo::datx::var_group
