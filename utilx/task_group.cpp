/*
 * Holds threads that cannot join themselves, joining finished ones at each later hand-over and the
 * rest at exit.
 */
#include "utilx/task_group.h"

#include <vector>

namespace utilx::detail {

namespace {

struct Adopted {
  std::mutex mu;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
  ~Adopted() {
    for (auto& [t, done] : threads)
      if (t.joinable()) t.join();
  }
};

Adopted& adopted() {
  static Adopted a;
  return a;
}

}  // namespace

void AdoptFinishingThread(std::thread t, std::shared_ptr<std::atomic<bool>> done) {
  auto& a = adopted();
  std::lock_guard lk(a.mu);
  std::erase_if(a.threads, [](auto& e) {
    // A thread cannot join itself, so the caller's own entry stays for a later call or the
    // destructor.
    if (!e.second->load(std::memory_order_acquire) || e.first.get_id() == std::this_thread::get_id()) return false;
    e.first.join();
    return true;
  });
  a.threads.emplace_back(std::move(t), std::move(done));
}

}  // namespace utilx::detail
