/*
 * Tracks running saves: Refuse vets a write before it is applied, Written queues the value that
 * marks completion, and Step puts it in the dictionary once due.
 */
#include "tools/drivesim/memory_save.h"

#include <algorithm>

namespace drivesim {

namespace {
// A range test suffices because the save objects have consecutive keys, 0x2FF001 to 0x2FF003.
bool IsSaveObject(uint32_t key) { return key >= kSaveControlObject && key <= kSaveMotorObject; }
}  // namespace

std::optional<uint32_t> MemorySave::Refuse(uint32_t key, int64_t v) const {
  if (key == kStoreAllObject && uint32_t(v) != kStoreSignature) return kCannotStore;
  return std::nullopt;
}

void MemorySave::Written(Dictionary& dict, uint32_t key, int64_t v, Time now) {
  // A new save of the same object starts its time again.
  if (key == kStoreAllObject || (IsSaveObject(key) && v == 1))
    std::erase_if(pending_, [&](const Pending& p) { return p.key == key; });
  if (key == kStoreAllObject) {
    (void)dict.SetInt(key, 0);
    // The 0 just set replaces the signature, so reads show busy until Step sets 1.
    pending_.push_back({key, 1, now + kSaveTime});
  } else if (IsSaveObject(key) && v == 1) {
    pending_.push_back({key, 0, now + kSaveTime});
  }
}

void MemorySave::Step(Dictionary& dict, Time now) {
  std::erase_if(pending_, [&](const Pending& p) {
    if (now < p.due) return false;
    (void)dict.SetInt(p.key, p.doneValue);
    return true;
  });
}

}  // namespace drivesim
