#pragma once
// Saving parameters to the drive's memory, as the simulated drive does it:
// a save takes a while, and the object that started it tells when it is done.
//   0x2FF0:01..03 (control, I/O, motor parameters): written 1, they read 1
//   while saving and 0 once saved.
//   0x1010:01 (store all): written the signature "save", it reads 0 while
//   storing and 1 once stored; any other value is refused.
// Pending saves finish when Step is called at or after their due time, so the
// drive core calls Step before every request.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/drivesim/dictionary.h"

namespace drivesim {

inline constexpr uint32_t kStoreAllObject = 0x101001;
// "save", character codes least significant first.
inline constexpr uint32_t kStoreSignature = 0x65766173;
inline constexpr uint32_t kSaveControlObject = 0x2FF001;
inline constexpr uint32_t kSaveMotorObject = 0x2FF003;
inline constexpr uint32_t kCannotStore = 0x08000020;
inline constexpr std::chrono::milliseconds kSaveTime{300};

class MemorySave {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // The abort code for a write the drive refuses before applying it.
  std::optional<uint32_t> Refuse(uint32_t key, int64_t v) const;
  // After a write was applied: starts a save when it asked for one.
  void Written(Dictionary& dict, uint32_t key, int64_t v, Time now);
  // Finishes the saves that are due.
  void Step(Dictionary& dict, Time now);

 private:
  struct Pending {
    uint32_t key;
    int64_t doneValue;
    Time due;
  };
  std::vector<Pending> pending_;
};

}  // namespace drivesim
