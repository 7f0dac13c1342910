/*
 * Hands the sheets to the project's workbook writer and names the path in any error.
 */
#include "tools/datgen/workbook_out.h"

namespace datgen {

utilx::Status WriteWorkbookFile(const std::string& path, const std::vector<SheetOut>& sheets) {
  if (auto st = xlsx::WriteWorkbook(path, sheets); !st)
    return utilx::Fail(utilx::Errorf("write %s: %w", path, st.error()));
  return utilx::Ok();
}

}  // namespace datgen
