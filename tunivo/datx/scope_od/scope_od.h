#pragma once
// The objects the oscilloscope offers by default ("Common_ScopeOD"): OD key
// and bit length as one number, such as 0x60640020.

#include <cstdint>
#include <vector>

#include "tunivo/datx/params/rows.h"

namespace tunivo::datx::scope_od {

utilx::Result<std::vector<int64_t>> GetScopOds(params::RowIter& rows);

}  // namespace tunivo::datx::scope_od
