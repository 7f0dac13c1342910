/*
 * Reads the first column of a sheet as hexadecimal numbers in row order, failing at the first cell
 * that does not parse.
 */
#include "tunivo/datx/scope_od/scope_od.h"

#include "tunivo/datx/params/number.h"

namespace tunivo::datx::scope_od {

utilx::Result<std::vector<int64_t>> GetScopOds(params::RowIter& rows) {
  std::vector<int64_t> out;
  if (!rows.Next()) return out;
  while (rows.Next()) {
    auto cells = rows.Columns();
    if (!cells) return utilx::Fail(cells.error());
    if (cells->empty()) continue;
    // Limited to signed 32 bits: 7FFFFFFF passes, 80000000 fails.
    auto v = params::ParseInt((*cells)[0], 16, 32);
    if (!v) return utilx::Fail(v.error());
    out.push_back(*v);
  }
  return out;
}

}  // namespace tunivo::datx::scope_od
