#pragma once
// Owns the threads it starts and joins them: Wait, or the destructor. Tasks
// that have finished are reaped on the next Go, so a long-lived group that
// starts a short task per request does not grow. No thread is ever detached:
// a task that waits on its own group stays in it and is joined later by the
// group's owner.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace utilx {

namespace detail {
// A group destroyed on one of its own threads cannot join that thread: it is
// handed here and joined once it has finished (at the latest at exit).
void AdoptFinishingThread(std::thread t, std::shared_ptr<std::atomic<bool>> done);
}  // namespace detail

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    Wait();
    // Left only when the destructor runs on a task of this group.
    std::lock_guard lk(st_->mu);
    for (auto& t : st_->tasks) detail::AdoptFinishingThread(std::move(t.thread), t.done);
    st_->tasks.clear();
  }

  template <class F>
  void Go(F&& fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lk(st_->mu);
    reapLocked();
    st_->tasks.push_back(Task{done, std::thread([st = st_, self = this, done, f = std::forward<F>(fn)]() mutable {
                                current_ = self;
                                f();
                                std::lock_guard lk(st->mu);
                                done->store(true, std::memory_order_release);
                                st->changed.notify_all();
                              })});
  }

  // Returns when every task started so far has finished (also those started
  // while waiting), joining those no other Wait joins. Called from a task of
  // this group, it waits for the others except those that wait on the group
  // themselves, and leaves its own task to the owner's Wait.
  void Wait() {
    const auto me = std::this_thread::get_id();
    const bool member = current_ == this;
    std::unique_lock lk(st_->mu);
    auto& tasks = st_->tasks;
    auto& waiting = st_->waiting;
    auto awaited = [&](const Task& t) {
      const auto id = t.thread.get_id();
      return id != me && !(member && std::find(waiting.begin(), waiting.end(), id) != waiting.end());
    };
    if (member) waiting.push_back(me);
    for (;;) {
      std::vector<std::list<Task>::iterator> take;
      for (auto it = tasks.begin(); it != tasks.end(); ++it)
        if (!it->joining && awaited(*it)) take.push_back(it);
      if (!take.empty()) {
        for (auto it : take) it->joining = true;
        lk.unlock();
        for (auto it : take) it->thread.join();
        lk.lock();
        for (auto it : take) tasks.erase(it);
        st_->changed.notify_all();
        continue;
      }
      // What is left is being joined by another Wait (or is not waited for).
      const bool finished = std::all_of(tasks.begin(), tasks.end(), [&](const Task& t) {
        return !awaited(t) || (member && t.done->load(std::memory_order_acquire));
      });
      if (finished) break;
      st_->changed.wait(lk);
    }
    if (member) std::erase(waiting, me);
  }

  size_t Running() const {
    std::lock_guard lk(st_->mu);
    size_t n = 0;
    for (auto& t : st_->tasks)
      if (!t.done->load(std::memory_order_acquire)) ++n;
    return n;
  }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
    bool joining = false;  // a Wait has taken it and joins it
  };
  // Shared with the tasks, which report their end here.
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    std::list<Task> tasks;
    std::vector<std::thread::id> waiting;  // tasks of this group inside Wait
  };
  void reapLocked() {
    for (auto it = st_->tasks.begin(); it != st_->tasks.end();) {
      if (it->done->load(std::memory_order_acquire) && !it->joining) {
        it->thread.join();
        it = st_->tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::shared_ptr<State> st_ = std::make_shared<State>();
  static inline thread_local const TaskGroup* current_ = nullptr;  // the group whose task this thread runs
};

}  // namespace utilx
