/*
 * Tests the writer mostly by opening its output with the reader, File, and comparing texts, sheet
 * names and merged ranges. The other tests cover replacing a file on disk, what a failed write
 * leaves behind, and input that must be refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "utilx/testing/matchers.h"
#include "xlsx/writer.h"
#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

using ::testing::ElementsAre;
using utilx::testing::HasValue;
using Rows = std::vector<std::vector<std::string>>;

TEST(Writer, RoundTripsThroughTheReader) {
  // Mixes texts stored as numbers ("606400", "-12", "0.5") with lookalikes that must stay strings
  // ("007", "1.50", "1E-3"), plus gaps, an empty row and a lone far cell.
  const Rows params = {
      {"Index", "Name", "Default", "Note"},
      {"606400", "电机速度", "-12", "  padded "},
      {"", "0.5", "", "007"},
      {},
      {"1.50", "1E-3", "TRUE", "#DIV/0!", "12345678901234567890"},
      {"", "", "", "", "", "", "", "far"},
  };
  std::vector<SheetData> sheets = {
      {"Parameters", params, {"A1:B1", "C3:D4"}},
      {"DAT对应关系(ZH)", {{"设备"}}, {}},
      {"Empty", {}, {}},
  };
  auto bytes = WriteWorkbookBytes(sheets);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  auto f = File::OpenBytes(*bytes);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_THAT((*f)->GetSheetList(), ElementsAre("Parameters", "DAT对应关系(ZH)", "Empty"));
  // Empty texts write no cell, so rows end at their last text.
  EXPECT_THAT((*f)->GetRows("Parameters"),
              HasValue(Rows{params[0], params[1], {"", "0.5", "", "007"}, {}, params[4], params[5]}));
  EXPECT_THAT((*f)->GetRows("DAT对应关系(ZH)"), HasValue(Rows{{"设备"}}));
  EXPECT_THAT((*f)->GetRows("Empty"), HasValue(Rows{}));

  auto merges = (*f)->GetMergeCells("Parameters");
  ASSERT_TRUE(merges.has_value());
  // Asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(merges->size(), 2u);
  EXPECT_EQ((*merges)[0].Range, "A1:B1");
  EXPECT_EQ((*merges)[0].Value, "Index");
  EXPECT_EQ((*merges)[1].Range, "C3:D4");
  // C3 is empty in params. D3 also lies in this range, yet GetRows above still returns its "007",
  // as merging clears no cell.
  EXPECT_EQ((*merges)[1].Value, "");
  // B1 was given "Name", but a cell inside a merged range reads the top-left value.
  EXPECT_THAT((*f)->GetCellValue("Parameters", "B1"), HasValue(std::string("Index")));
}

TEST(Writer, WritesFilesInPlace) {
  // The process id gives each run its own folder, which the file count below relies on.
  auto dir = std::filesystem::path(::testing::TempDir()) / ("xlsx-writer-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "out.xlsx").string();
  ASSERT_TRUE(WriteWorkbook(path, {{"A", {{"1"}}, {}}}).has_value());
  ASSERT_TRUE(WriteWorkbook(path, {{"B", {{"2"}}, {}}}).has_value());  // replaces the old file
  auto f = File::OpenFile(path);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_THAT((*f)->GetSheetList(), ElementsAre("B"));

  // A failed write leaves the old workbook and no temporary file behind.
  EXPECT_FALSE(WriteWorkbook(path, {{"bad/name", {{"x"}}, {}}}).has_value());
  EXPECT_THAT(File::OpenFile(path).value()->GetSheetList(), ElementsAre("B"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  // The parent folder does not exist, so the temporary file beside the target cannot be created
  // either.
  EXPECT_FALSE(WriteWorkbook((dir / "missing" / "x.xlsx").string(), {{"A", {}, {}}}).has_value());
  std::filesystem::remove_all(dir);
}

TEST(Writer, RefusesWhatAWorkbookCannotHold) {
  struct Case {
    const char* what;
    SheetData sheet;
  };
  // Excel allows 31 characters in a sheet name and 32,767 in a cell, so 32 and 40,000 are over the
  // limits.
  const Case cases[] = {
      {"sheet name with a slash", {"a/b", {}, {}}},
      {"sheet name too long", {std::string(32, 'n'), {}, {}}},
      {"merge without a colon", {"S", {}, {"A1"}}},
      {"merge with a bad cell", {"S", {}, {"A1:1B"}}},
      {"merge of one cell", {"S", {}, {"B2:B2"}}},
      {"text too long for a cell", {"S", {{std::string(40000, 'x')}}, {}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(WriteWorkbookBytes({c.sheet}).has_value()) << c.what;
  // Kept out of the table because it takes two sheets, and each case there holds one.
  EXPECT_FALSE(WriteWorkbookBytes({{"Same", {}, {}}, {"Same", {}, {}}}).has_value()) << "duplicate sheet names";
}

}  // namespace
}  // namespace xlsx
