#pragma once
// Column groups of sheets whose row 1 holds merged titles: each merged range
// names the columns below it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xlsx.h"

namespace tunivo::datx::params {

struct ColumnGroup {
  std::string Title;
  std::vector<int> Columns;  // from 0 for column A
};

// One group per title (a later range with the same title replaces the
// earlier one). Unreadable start cells are logged with logMsg and skipped;
// an unreadable end cell is skipped too when strictEnd, else it leaves the
// group without columns.
std::vector<ColumnGroup> ColumnGroups(const std::vector<xlsx::MergeCell>& merges, std::string_view logMsg,
                                      bool strictEnd);

}  // namespace tunivo::datx::params
