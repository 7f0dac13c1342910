#include "tunivo/datx/faults/faults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/testing/fixture.h"

namespace tunivo::datx::faults {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using tunivo::datx::testing::SheetRows;

TEST(GetFaultCFG, FaultsCollectReasonsAndResolutions) {
  SheetRows sheet({{"ErrorCode", "Description", "Level", "Reason", "Resolution"},
                   {"E01", "Over current", "1", "short circuit"},
                   {"", "lost text", "", "bad wiring", "check wiring"},
                   {"E02", "Over voltage", "2", "", "brake resistor"},
                   {},
                   {"E03", "after the end"}});
  auto rows = sheet.Rows();
  auto got = GetFaultCFG(rows);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  const auto& e1 = (*got)[0];
  EXPECT_THAT(e1.Cells, ElementsAre(Pair("Description", "Over current"), Pair("ErrorCode", "E01"), Pair("Level", "1")));
  EXPECT_THAT(e1.Reasons, ElementsAre("short circuit", "bad wiring"));
  EXPECT_THAT(e1.Resolutions, ElementsAre("check wiring"));
  // An empty reason cell still counts as a reason.
  EXPECT_THAT((*got)[1].Reasons, ElementsAre(""));
  EXPECT_EQ(ToJson(e1).dump(),
            R"({"Description":"Over current","ErrorCode":"E01","Level":"1","Reasons":["short circuit","bad wiring"],)"
            R"("Resolutions":["check wiring"]})");
}

// Cells are taken in column order: a reason or resolution left of the error
// code joins the fault current at that point, the one above; other cells left
// of it describe the row's own fault. Before the first fault nothing joins.
TEST(GetFaultCFG, CellsLeftOfTheCodeJoinTheFaultAbove) {
  SheetRows sheet({{"Reason", "Description", "ErrorCode", "Resolution"},
                   {"orphan", "", "", "orphan fix"},
                   {"r1", "Over current", "E01", "s1"},
                   {"r2", "Over voltage", "E02", "s2"},
                   {"r2b"}});
  auto rows = sheet.Rows();
  auto got = GetFaultCFG(rows);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_THAT((*got)[0].Cells, ElementsAre(Pair("Description", "Over current"), Pair("ErrorCode", "E01")));
  EXPECT_THAT((*got)[0].Reasons, ElementsAre("r2"));
  EXPECT_THAT((*got)[0].Resolutions, ElementsAre("s1"));
  EXPECT_THAT((*got)[1].Cells, ElementsAre(Pair("Description", "Over voltage"), Pair("ErrorCode", "E02")));
  EXPECT_THAT((*got)[1].Reasons, ElementsAre("r2b"));
  EXPECT_THAT((*got)[1].Resolutions, ElementsAre("s2"));
}

TEST(GetFaultCFG, FaultWithoutResolutionCell) {
  SheetRows sheet({{"ErrorCode", "Reason", "Resolution"}, {"E01", "r"}});
  auto rows = sheet.Rows();
  auto got = GetFaultCFG(rows);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_THAT((*got)[0].Resolutions, IsEmpty());
  EXPECT_EQ(ToJson((*got)[0])["Resolutions"].dump(), "[]");
}

}  // namespace
}  // namespace tunivo::datx::faults
