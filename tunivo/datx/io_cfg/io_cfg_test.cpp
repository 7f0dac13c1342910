/*
 * Checks how cells are sorted into numbers and texts, how short rows are padded and that an empty
 * row ends the sheet.
 */
#include "tunivo/datx/io_cfg/io_cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/testing/fixture.h"

namespace tunivo::datx::io_cfg {
namespace {

using tunivo::datx::testing::SheetRows;

TEST(GetIoCFG, ValuesPerColumn) {
  SheetRows sheet({{"Condition", "Name", "Index"},
                   {"0", "In1", "2A1003"},
                   {"12345G", "In2"},
                   {"x", "y", "abcdef"},
                   {},
                   {"after", "the", "end"}});
  auto rows = sheet.Rows();
  auto cfg = GetIoCFG(rows);
  ASSERT_TRUE(cfg.has_value());
  // "12345G" has six characters but G is no hexadecimal digit, so it stays text.
  EXPECT_EQ(cfg->at("Condition"), (std::vector<IoValue>{"0", "12345G", "x"}));
  EXPECT_EQ(cfg->at("Name"), (std::vector<IoValue>{"In1", "In2", "y"}));
  // Six hexadecimal characters are an OD key; a short row adds empty texts.
  EXPECT_EQ(cfg->at("Index"), (std::vector<IoValue>{int64_t{0x2A1003}, "", int64_t{0xABCDEF}}));
  // Numbers come out in decimal: 0x2A1003 is 2756611. Heads are sorted by the map.
  EXPECT_EQ(ToJson(*cfg).dump(),
            R"({"Condition":["0","12345G","x"],"Index":[2756611,"",11259375],"Name":["In1","In2","y"]})");
}

}  // namespace
}  // namespace tunivo::datx::io_cfg
