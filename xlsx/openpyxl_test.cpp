// Workbooks written and read by a second implementation (openpyxl).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "utilx/testing/matchers.h"
#include "xlsx/openpyxl_tool.h"
#include "xlsx/writer.h"
#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

using utilx::testing::HasValue;
using Rows = std::vector<std::vector<std::string>>;

// Gives each test a scratch directory and skips the test when openpyxl cannot be imported. The
// process id in the name keeps test processes that run side by side apart; tests within one
// process reuse the path in turn, since TearDown removes it.
class Openpyxl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture::OpenpyxlAvailable())
      GTEST_SKIP() << "python3-openpyxl is not installed (scripts/install-deps.sh installs it)";
    dir_ = std::filesystem::path(::testing::TempDir()) / ("xlsx-openpyxl-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // dir_ is still empty after a skip, because SetUp returns before setting it and TearDown runs
    // all the same. The error_code overload keeps a failed cleanup from throwing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(Openpyxl, ItsWorkbooksReadAsItReadsThem) {
  // The script writes its workbooks into the directory and prints JSON describing them: a path for
  // each file, and for each sheet its name, rows and merges as openpyxl sees them.
  auto out = fixture::RunPython("openpyxl_workbooks.py", {"write", dir_.string()});
  ASSERT_TRUE(out.has_value()) << "the openpyxl script failed";
  auto files = nlohmann::json::parse(*out);
  ASSERT_EQ(files.size(), 3u);
  for (const auto& file : files) {
    std::string path = file["path"];
    SCOPED_TRACE(path);
    auto f = File::OpenFile(path);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    std::vector<std::string> names;
    for (const auto& s : file["sheets"]) names.push_back(s["name"]);
    EXPECT_EQ((*f)->GetSheetList(), names);
    for (const auto& s : file["sheets"]) {
      std::string name = s["name"];
      SCOPED_TRACE(name);
      EXPECT_THAT((*f)->GetRows(name), HasValue(s["rows"].get<Rows>()));

      auto merges = (*f)->GetMergeCells(name);
      ASSERT_TRUE(merges.has_value()) << merges.error().Text();
      std::vector<std::pair<std::string, std::string>> ours, theirs;
      for (const auto& m : *merges) ours.emplace_back(m.Range, m.Value);
      for (const auto& m : s["merges"]) theirs.emplace_back(m["range"], m["value"]);
      // Only our list is sorted, so the script has to print its merges already ordered by range
      // and then value.
      std::sort(ours.begin(), ours.end());
      EXPECT_EQ(ours, theirs);
      // Every cell of a merged range reads its top-left text.
      for (const auto& m : *merges) {
        EXPECT_THAT((*f)->GetCellValue(name, m.End), HasValue(m.Value)) << m.Range;
        EXPECT_THAT((*f)->GetCellValue(name, m.Start), HasValue(m.Value)) << m.Range;
      }
    }
  }
}

TEST_F(Openpyxl, ReadsOurNumbersAsNumbersAndTextsAsStrings) {
  // text, and whether openpyxl must see a number
  const std::vector<std::pair<std::string, bool>> cells = {
      {"100", true},
      {"-12", true},
      {"0.5", true},
      {"606400", true},
      {"-0.25", true},
      {"007", false},
      {"1.50", false},
      {"1E-3", false},
      {"+5", false},
      {"0x10", false},
      {"12.", false},
      {".5", false},
      {"1 000", false},
      {"TRUE", false},
      {"#DIV/0!", false},
      {"电机", false},
      {"12345678901234567890", false},
  };
  // Starts with one empty row, which rows[0] below relies on; the cells fill it from left to
  // right, so column i matches cells[i].
  SheetData sheet{"Types", {{}}, {}};
  for (const auto& [text, number] : cells) sheet.rows[0].push_back(text);
  std::string path = (dir_ / "ours.xlsx").string();
  ASSERT_TRUE(WriteWorkbook(path, {sheet}).has_value());

  auto out = fixture::RunPython("openpyxl_workbooks.py", {"read", path});
  ASSERT_TRUE(out.has_value()) << "the openpyxl script failed";
  auto row = nlohmann::json::parse(*out)["sheets"][0]["rows"][0];
  ASSERT_EQ(row.size(), cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const auto& [text, number] = cells[i];
    EXPECT_EQ(row[i].is_number(), number) << text << " read as " << row[i].dump();
    // What was stored as a string must come back character for character.
    if (!number) {
      EXPECT_EQ(row[i], text);
    }
  }
}

}  // namespace
}  // namespace xlsx
