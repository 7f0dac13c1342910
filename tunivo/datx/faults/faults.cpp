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

    // The error code decides the row first, so reasons written left of it
    // belong to this row's fault rather than to the one above.
    bool starts = false;
    for (size_t c = 0; c < cells.size() && c < h.size(); ++c) {
      if (h[c] == "ErrorCode" && !cells[c].empty()) starts = true;
    }
    Fault row;
    if (starts) out.emplace_back();
    Fault* current = out.empty() ? nullptr : &out.back();

    for (size_t c = 0; c < cells.size() && c < h.size(); ++c) {
      const std::string& head = h[c];
      const std::string& cell = cells[c];
      if (head.empty()) continue;
      if (head == "ErrorCode") {
        if (!cell.empty()) row.Cells[head] = cell;
      } else if (head == "Reason") {
        // Before the first fault there is nothing to join.
        if (current) current->Reasons.push_back(cell);
      } else if (head == "Resolution") {
        if (current) current->Resolutions.push_back(cell);
      } else {
        row.Cells[head] = cell;
      }
    }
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
