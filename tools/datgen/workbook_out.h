#pragma once

// Writes one XLSX workbook through the project's workbook writer: texts that
// are plain decimal numbers become number cells, empty texts write no cell,
// merges keep their top-left text.

#include <string>
#include <vector>

#include "utilx/error.h"
#include "xlsx/writer.h"

namespace datgen {

using SheetOut = xlsx::SheetData;

utilx::Status WriteWorkbookFile(const std::string& path, const std::vector<SheetOut>& sheets);

}  // namespace datgen
