#pragma once
// The cable between the client and the drives of one line. Pulled, the line
// is dead both ways: the drives hear nothing (their logs stay empty) and
// replies under way are lost, unlike a silent drive, which hears and logs
// requests but does not answer.

#include <atomic>

namespace drivesim {

class Cable {
 public:
  void Pull() { plugged_.store(false, std::memory_order_release); }
  void Plug() { plugged_.store(true, std::memory_order_release); }
  bool Plugged() const { return plugged_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> plugged_{true};
};

}  // namespace drivesim
