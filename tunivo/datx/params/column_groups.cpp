/*
 * Converts merged title ranges into lists of column numbers, keeping one group per title in the
 * order in which titles first appear.
 */
#include "tunivo/datx/params/column_groups.h"

#include <algorithm>

#include "utilx/logx/logger.h"

namespace tunivo::datx::params {

std::vector<ColumnGroup> ColumnGroups(const std::vector<xlsx::MergeCell>& merges, std::string_view logMsg,
                                      bool strictEnd) {
  namespace lg = utilx::logx;
  std::vector<ColumnGroup> out;
  for (const auto& m : merges) {
    // Without a colon, find gives npos and the whole text is taken as the start cell.
    std::string start = m.Range.substr(0, m.Range.find(':'));
    auto s = xlsx::CellNameToCoordinates(start);
    if (!s) {
      lg::Structured()->Error(logMsg, lg::Args("err", s.error()));
      continue;
    }
    ColumnGroup g{m.Value, {}};
    auto e = xlsx::CellNameToCoordinates(m.End);
    if (!e && strictEnd) {
      lg::Structured()->Error(logMsg, lg::Args("err", e.error()));
      continue;
    }
    if (e) {
      // Cell coordinates count from 1 and Columns from 0, so a range from A to C gives 0, 1, 2.
      for (int c = s->first; c <= e->first; ++c) g.Columns.push_back(c - 1);
    }
    auto same = std::find_if(out.begin(), out.end(), [&](const ColumnGroup& o) { return o.Title == g.Title; });
    if (same != out.end()) {
      *same = std::move(g);
    } else {
      out.push_back(std::move(g));
    }
  }
  return out;
}

}  // namespace tunivo::datx::params
