#pragma once
// Small workbook writer for generated workbooks and test fixtures.

#include <cstdint>
#include <string>
#include <vector>

#include "utilx/error.h"

namespace xlsx {

// One sheet: its rows from row 1, each row's cells from column A. A cell text
// that is a plain decimal number ("-12", "0.5", "100") and reads back as the
// same text is written as a number, anything else as a string; an empty text
// writes no cell. merges holds ranges such as "A1:B2"; the top-left cell
// keeps its text.
struct SheetData {
  std::string name;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> merges;
};

utilx::Status WriteWorkbook(const std::string& path, const std::vector<SheetData>& sheets);
utilx::Result<std::vector<uint8_t>> WriteWorkbookBytes(const std::vector<SheetData>& sheets);

}  // namespace xlsx
