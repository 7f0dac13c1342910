#pragma once

// Writes one XLSX workbook. Texts that are plain decimal numbers become
// number cells (as a spreadsheet program would store them), all others
// strings; empty texts write no cell; merges keep their top-left text.

#include <string>
#include <vector>

#include "utilx/error.h"

namespace datgen {

struct SheetOut {
  std::string name;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> merges;  // "A1:B2"
};

utilx::Status WriteWorkbookFile(const std::string& path, const std::vector<SheetOut>& sheets);

// Whether text is written as a number cell.
bool IsPlainDecimal(const std::string& text);

}  // namespace datgen
