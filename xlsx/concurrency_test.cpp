/*
 * Writes a workbook of four sheets in memory, opens it once and lets eight threads read each sheet
 * of that one File as rows, as a single cell and as a merge list. The first column encodes sheet
 * and row, so a row served from the wrong place counts as a mismatch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "xlsx/writer.h"
#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

// One opened workbook shared by several tasks: the first read of each sheet
// parses it while others may be reading it or other sheets.
TEST(SharedFile, ConcurrentReadersSeeTheSameRows) {
  constexpr int kSheets = 4;
  constexpr int kRows = 200;
  std::vector<SheetData> sheets;
  for (int s = 0; s < kSheets; ++s) {
    SheetData sheet{"S" + std::to_string(s), {}, {"A1:B1"}};
    for (int r = 0; r < kRows; ++r) sheet.rows.push_back({std::to_string(s * 1000 + r), "t" + std::to_string(r)});
    sheets.push_back(std::move(sheet));
  }
  auto bytes = WriteWorkbookBytes(sheets);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  auto file = File::OpenBytes(*bytes);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  std::shared_ptr<File> f = *file;

  constexpr int kTasks = 8;
  // One slot for each task, so the threads count without a lock.
  std::vector<int> mismatches(kTasks, 0);
  {
    // Leaving this block joins the jthreads, so the check below runs after the last write to
    // mismatches.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.emplace_back([f, t, &mismatches] {
        for (int i = 0; i < kSheets; ++i) {
          // Two of the eight tasks start on each sheet, so first reads can collide; task 5 visits
          // 1, 2, 3, 0.
          int s = (t + i) % kSheets;
          std::string name = "S" + std::to_string(s);
          auto it = f->Rows(name);
          if (!it) {
            ++mismatches[t];
            continue;
          }
          while (it->Next()) {
            const auto& cols = it->Columns();
            if (cols.size() != 2 || cols[0] != std::to_string(s * 1000 + it->RowNumber() - 1)) ++mismatches[t];
          }
          auto cell = f->GetCellValue(name, "B1");
          // B1 lies in the merged range A1:B1, so it reads A1's text.
          if (!cell || *cell != std::to_string(s * 1000)) ++mismatches[t];
          auto merges = f->GetMergeCells(name);
          if (!merges || merges->size() != 1) ++mismatches[t];
        }
      });
    }
  }
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

}  // namespace
}  // namespace xlsx
