/*
 * Collects replies by ident until a caller takes the whole batch. Accumulate overwrites a waiting
 * reply of the same ident, so just the latest is delivered. One mutex guards the list, and the
 * process shares a single instance.
 */
#include "tunivo/uart/results.h"

namespace tunivo::uart {

Json ToJson(const IVItem& it) { return Json{{"ident", it.Ident}, {"ack", ackx::ToJson(it.Ack)}}; }

void PendingResults::Accumulate(std::string ident, ACK ack) {
  std::lock_guard lk(mu_);
  for (auto& it : items_)
    if (it.Ident == ident) {
      it.Ack = std::move(ack);
      return;
    }
  items_.push_back({std::move(ident), std::move(ack)});
}

std::vector<IVItem> PendingResults::TakeAll() {
  std::lock_guard lk(mu_);
  std::vector<IVItem> out;
  out.swap(items_);
  return out;
}

void PendingResults::Clear() {
  std::lock_guard lk(mu_);
  items_.clear();
}

size_t PendingResults::Len() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

PendingResults& Results() {
  static PendingResults r;
  return r;
}

void broadOffline(const std::vector<int>& mcIDs) {
  // Replaces any statusword reply still waiting for that device.
  for (int id : mcIDs) AccumulateIV(MakeIdent(id, kStatusWordOD), ACK::Fail("NG_OFFLINE"));
}

}  // namespace tunivo::uart
