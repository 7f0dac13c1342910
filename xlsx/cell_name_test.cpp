/*
 * Checks the translation of cell names in both directions, at the limits of the sheet and just
 * past them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"
#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

using utilx::testing::HasValue;
using utilx::testing::IsErr;

TEST(CellName, ConvertsBothWays) {
  struct Case {
    const char* name;
    int col, row;
  };
  // The names sit where the number of letters grows: Z is 26 and AA 27, ZZ is 26 * 26 + 26 = 702
  // and AAA 703.
  const Case cases[] = {
      {"A1", 1, 1},     {"B3", 2, 3},     {"Z9", 26, 9},
      {"AA10", 27, 10}, {"AZ1", 52, 1},   {"BA1", 53, 1},
      {"ZZ2", 702, 2},  {"AAA3", 703, 3}, {"XFD1048576", kMaxColumns, kMaxRows},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(CellNameToCoordinates(c.name), HasValue(std::pair{c.col, c.row})) << c.name;
    EXPECT_THAT(CoordinatesToCellName(c.col, c.row), HasValue(std::string(c.name))) << c.name;
  }
  // Lower case is read but not written back, so this name can't join the two-way table.
  EXPECT_THAT(CellNameToCoordinates("ab12"), HasValue(std::pair{28, 12}));
}

TEST(CellName, EveryColumnRoundTrips) {
  for (int col = 1; col <= kMaxColumns; ++col) {
    auto name = CoordinatesToCellName(col, 7);
    ASSERT_TRUE(name.has_value()) << col;
    ASSERT_THAT(CellNameToCoordinates(*name), HasValue(std::pair{col, 7})) << *name;
  }
}

TEST(CellName, RejectsBadNames) {
  // XFE1 is one column too far and A1048577 one row; the last name has more digits than an int can
  // hold and must be refused before it overflows.
  for (const char* bad :
       {"", "A", "1", "A0", "1A", "A1B", "A-1", "$A$1", "A 1", "XFE1", "A1048577", "AAAA1", "A99999999999"}) {
    EXPECT_THAT(CellNameToCoordinates(bad), IsErr(ErrInvalidCellName)) << bad;
  }
}

TEST(CellName, RejectsCoordinatesOutsideTheSheet) {
  const std::pair<int, int> cases[] = {{0, 1}, {1, 0}, {-1, 5}, {kMaxColumns + 1, 1}, {1, kMaxRows + 1}};
  for (auto [col, row] : cases)
    EXPECT_THAT(CoordinatesToCellName(col, row), IsErr(ErrInvalidCoordinates)) << col << "," << row;
}

}  // namespace
}  // namespace xlsx
