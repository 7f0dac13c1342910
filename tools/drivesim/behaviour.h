#pragma once
// What a drive does beyond storing values: a behaviour sees the requests
// before they are answered and the restarts, and may refuse a write. The
// drive calls it under its own lock, so a behaviour needs no lock of its own
// and must not call back into the drive.

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/drivesim/dictionary.h"

namespace drivesim {

using BehaviourTime = std::chrono::steady_clock::time_point;

// Objects more than one behaviour watches.
namespace od {
inline constexpr uint32_t kControlWord = 0x604000;
}  // namespace od

class Behaviour {
 public:
  virtual ~Behaviour() = default;
  // Before a read of key is answered: time-driven values move on.
  virtual void BeforeRead(Dictionary&, uint32_t /*key*/, BehaviourTime) {}
  // Before a write of v to key is applied: an abort code refuses it.
  virtual std::optional<uint32_t> BeforeWrite(Dictionary&, uint32_t /*key*/, int64_t /*v*/, BehaviourTime) {
    return std::nullopt;
  }
  // After the write was applied.
  virtual void AfterWrite(Dictionary&, uint32_t /*key*/, int64_t /*v*/, BehaviourTime) {}
  // When a restart is over: the station to come back at, if it changes.
  virtual std::optional<uint8_t> OnBoot(Dictionary&, BehaviourTime) { return std::nullopt; }
};

}  // namespace drivesim
