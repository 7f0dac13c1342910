#pragma once
// Owns the threads it starts and joins them: Wait, or the destructor. Tasks
// that have finished are reaped on the next Go, so a long-lived group that
// starts a short task per request does not grow.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace utilx {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  template <class F>
  void Go(F&& fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lk(mu_);
    reapLocked();
    tasks_.push_back(Task{done, std::thread([done, f = std::forward<F>(fn)]() mutable {
                            f();
                            done->store(true, std::memory_order_release);
                          })});
  }

  // Joins every task started so far (also those started while waiting).
  void Wait() {
    for (;;) {
      std::list<Task> take;
      {
        std::lock_guard lk(mu_);
        if (tasks_.empty()) return;
        take.swap(tasks_);
      }
      for (auto& t : take)
        if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
        else if (t.thread.joinable()) t.thread.detach();  // a task waiting on its own group
    }
  }

  size_t Running() const {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (auto& t : tasks_)
      if (!t.done->load(std::memory_order_acquire)) ++n;
    return n;
  }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  void reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load(std::memory_order_acquire)) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  mutable std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace utilx
