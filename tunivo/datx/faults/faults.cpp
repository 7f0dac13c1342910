#include "tunivo/datx/faults/faults.h"

namespace tunivo::datx::faults {

utilx::Result<std::vector<Fault>> GetFaultCFG(params::RowIter& rows) {
  std::vector<Fault> out;
  if (!rows.Next()) return out;
  auto heads = rows.Columns();
  if (!heads) return utilx::Fail(heads.error());
  const std::vector<std::string>& h = *heads;

  while (rows.Next()) {
    auto got = rows.Columns();
    if (!got) return utilx::Fail(got.error());
    const std::vector<std::string>& cells = *got;
    if (cells.empty()) break;

    // Cells are taken in column order: a reason or resolution joins the fault
    // that is current when its column is reached, so one written left of the
    // error code belongs to the fault above. Before the first fault there is
    // nothing to join and it is dropped.
    Fault row;
    bool starts = false;
    for (size_t c = 0; c < cells.size() && c < h.size(); ++c) {
      const std::string& head = h[c];
      const std::string& cell = cells[c];
      if (head.empty()) continue;
      if (head == "ErrorCode") {
        if (cell.empty() || starts) continue;
        starts = true;
        row.Cells[head] = cell;
        out.emplace_back();
      } else if (head == "Reason") {
        if (!out.empty()) out.back().Reasons.push_back(cell);
      } else if (head == "Resolution") {
        if (!out.empty()) out.back().Resolutions.push_back(cell);
      } else {
        row.Cells[head] = cell;
      }
    }
    // The row's other cells describe its own fault; a row without a code
    // only adds reasons and resolutions.
    if (starts) out.back().Cells = std::move(row.Cells);
  }
  return out;
}

nlohmann::ordered_json ToJson(const Fault& f) {
  std::map<std::string, nlohmann::ordered_json> all;
  for (const auto& [k, v] : f.Cells) all[k] = v;
  all["Reasons"] = f.Reasons;
  all["Resolutions"] = f.Resolutions;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (auto& [k, v] : all) j[k] = std::move(v);
  return j;
}

nlohmann::ordered_json ToJson(const std::vector<Fault>& fs) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& f : fs) a.push_back(ToJson(f));
  return a;
}

}  // namespace tunivo::datx::faults
