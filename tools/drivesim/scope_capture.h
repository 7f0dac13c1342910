#pragma once
// The drive's one-shot scope: scope control (0x2300:07) written 1 or 3 with
// the continuous mode (0x2300:1A) off arms a capture; the drive samples
// before the trigger (control reads 1), triggers (3), and once the buffer is
// full goes idle (0) with the samples in the scope buffer (0x2300:10), which
// the host then reads in segments. The samples are the same recognisable
// signals as the stream's, 8 bytes a sample: a sine, a ramp, a square wave
// and a count of captures.

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/drivesim/behaviour.h"
#include "tools/drivesim/drive.h"

namespace drivesim {

namespace scope_od {
inline constexpr uint32_t kControl = 0x230007;
inline constexpr uint32_t kBuffer = 0x230010;
inline constexpr uint32_t kMode = 0x23001A;
}  // namespace scope_od

struct ScopeCaptureOptions {
  std::chrono::milliseconds beforeTrigger{60};
  std::chrono::milliseconds afterTrigger{60};
  int samples = 48;  // 8 bytes each
};

class ScopeCapture : public Behaviour {
 public:
  explicit ScopeCapture(ScopeCaptureOptions o = {}) : opts_(o) {}
  void BeforeRead(Dictionary& d, uint32_t key, BehaviourTime now) override;
  void AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) override;

  // The buffer of the n-th capture (counted from 1).
  static std::vector<uint8_t> Samples(int n, int samples);

 private:
  ScopeCaptureOptions opts_;
  std::optional<BehaviourTime> armedAt_;
  int captures_ = 0;
};

// Adds the scope buffer object when the dictionary lacks it, and the
// behaviour.
void AddScopeCapture(Drive& drive, ScopeCaptureOptions o = {});

}  // namespace drivesim
