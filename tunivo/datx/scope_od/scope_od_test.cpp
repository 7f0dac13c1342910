/*
 * Feeds small in-memory sheets to the reader and checks the listed values and the errors passed on
 * from the number parser.
 */
#include "tunivo/datx/scope_od/scope_od.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/params/number.h"
#include "tunivo/datx/testing/fixture.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx::scope_od {
namespace {

using ::testing::ElementsAre;
using tunivo::datx::testing::SheetRows;
using utilx::testing::IsErr;

TEST(GetScopOds, ListsFirstColumn) {
  // The empty third row is skipped; it neither ends the list nor fails.
  SheetRows sheet({{"Index", "Object_Name"}, {"60640020", "Position"}, {}, {"606C0020", "Speed"}});
  auto rows = sheet.Rows();
  EXPECT_THAT(GetScopOds(rows), utilx::testing::HasValue(ElementsAre(0x60640020, 0x606C0020)));
}

TEST(GetScopOds, Failures) {
  SheetRows name({{"Index"}, {"Position"}});
  auto rows = name.Rows();
  EXPECT_THAT(GetScopOds(rows), IsErr(params::ErrSyntax));
  // One above 7FFFFFFF: valid hexadecimal, but out of range.
  SheetRows big({{"Index"}, {"80000000"}});
  auto bigRows = big.Rows();
  EXPECT_THAT(GetScopOds(bigRows), IsErr(params::ErrRange));
}

}  // namespace
}  // namespace tunivo::datx::scope_od
