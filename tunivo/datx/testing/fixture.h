/*
 * Builds workbooks in memory for tests: sheet data is written out as xlsx bytes and opened again,
 * so readers work on a parsed file and not on a mock. SheetRows wraps one sheet and hands out its
 * rows and merged cells, while Param and MinimalDat supply ready-made content. A workbook that
 * cannot be built is reported as a test failure, after which the accessors fall back to empty
 * results.
 */
#pragma once
// Small workbooks for the tests of the sheet readers and the catalog.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tunivo/datx/params/xlsx_rows.h"
#include "xlsx/writer.h"
#include "xlsx/xlsx.h"

namespace tunivo::datx::testing {

using Row = std::vector<std::string>;

// Returns null after a reported failure. EXPECT_TRUE does not stop the function, so the checks
// that follow it are still needed before the result is used.
inline std::shared_ptr<xlsx::File> Workbook(const std::vector<xlsx::SheetData>& sheets) {
  auto bytes = xlsx::WriteWorkbookBytes(sheets);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Text();
  if (!bytes) return nullptr;
  auto f = xlsx::File::OpenBytes(*bytes);
  EXPECT_TRUE(f.has_value()) << f.error().Text();
  return f ? *f : nullptr;
}

// The rows of the first sheet of a workbook made of the given rows.
class SheetRows {
 public:
  explicit SheetRows(std::vector<Row> rows, std::vector<std::string> merges = {}) {
    file_ = Workbook({{"S", std::move(rows), std::move(merges)}});
  }
  params::XlsxRows Rows() const {
    if (!file_) return params::XlsxRows(xlsx::RowIterator());
    // The sheet name must match the one given in the constructor.
    auto it = file_->Rows("S");
    if (!it) {
      ADD_FAILURE() << it.error().Text();
      return params::XlsxRows(xlsx::RowIterator());
    }
    return params::XlsxRows(std::move(*it));
  }
  std::vector<xlsx::MergeCell> Merges() const {
    if (!file_) return {};
    auto m = file_->GetMergeCells("S");
    EXPECT_TRUE(m.has_value());
    return m ? *m : std::vector<xlsx::MergeCell>{};
  }

 private:
  std::shared_ptr<xlsx::File> file_;
};

// The heads of a "Parameters" sheet and one object row in their order.
inline Row ParamHeads() {
  return {
      "Index",     "Sub_Index",   "Object_Name", "Attribute",          "Max",    "Min", "Modbus", "Formula", "Raw_Type",
      "Reference", "Object_Type", "Data_Type",   "Object_Description", "Comment"};
}
inline Row Param(std::string index, std::string sub, std::string name = "obj", std::string modbus = "N",
                 std::string formula = "", std::string reference = "") {
  // Fourteen cells in the order of ParamHeads; a column added or moved there must be added or
  // moved here too.
  return {index, sub, name, "RW", "", "", modbus, formula, "DEC", reference, "Common", "Unsigned16", "", ""};
}

// The sheets of a small DAT that loads; tests replace or drop sheets.
inline std::vector<xlsx::SheetData> MinimalDat(std::vector<Row> params = {Param("6041", "0", "Status word")}) {
  // The heads fill row 1 and a one-cell row follows, so the given objects start in row 3.
  std::vector<Row> p = {ParamHeads(), {"索引"}};
  for (auto& r : params) p.push_back(std::move(r));
  return {
      {"Parameters", p, {}},
      {"Panel_Group", {{"Display", "Index"}, {"P100 Motion limits"}, {"d01", "604100"}}, {}},
      {"IO_Settings", {{"Din_Function"}, {"In1"}}, {}},
      {"Scope_AutoSettings",
       {{"Num", "Template_Name", "Channel_Setting"}, {"", "", "CH1", "CH2"}, {"1", "speed", "606C0020"}},
       {"A1:A2", "B1:B2", "C1:D1"}},
      {"Common_ScopeOD", {{"Index", "Object_Name"}, {"60640020", "Position"}}, {}},
      {"Error", {{"ErrorCode", "Description", "Reason", "Resolution"}, {"E01", "over", "r1", "s1"}}, {}},
      {"Variable_Group", {{"Drive"}, {}, {"604100"}}, {"A1:A2"}},
      {"Function", {{"Menu", "Sub_Menu", "Menu_Code", "Function_Code"}, {"Modes", "", "md", "a,b"}}, {}},
      {"Config", {{"Config", "Value", "Comment"}}, {}},
  };
}

}  // namespace tunivo::datx::testing
