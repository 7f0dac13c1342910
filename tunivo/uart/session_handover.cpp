// The rendezvous on which Start hands a paused runner its resume.
#include "tunivo/uart/session.h"

namespace tunivo::uart {

bool Uart::ResumeHandOver::Wait(const Context& abort) {
  std::weak_ptr<State> weak = st_;
  // The listener holds the state weakly, so it may fire after the state is gone. Taking mu keeps
  // its notify from slipping between the waiter's check and its sleep.
  uint64_t id = abort.AddListener([weak] {
    if (auto s = weak.lock()) {
      std::lock_guard lk(s->mu);
      s->cv.notify_all();
    }
  });
  bool got = false;
  {
    std::unique_lock lk(st_->mu);
    st_->waiting = true;
    st_->cv.notify_all();
    st_->cv.wait(lk, [&] { return st_->offered || abort.Done(); });
    // An offer wins over an abort that arrives with it.
    got = st_->offered;
    st_->offered = false;
    st_->waiting = false;
  }
  abort.RemoveListener(id);
  return got;
}

bool Uart::ResumeHandOver::Offer(utilx::Duration bound, const std::function<void()>& onTaken) {
  std::unique_lock lk(st_->mu);
  if (!st_->cv.wait_for(lk, bound, [&] { return st_->waiting && !st_->offered; })) return false;
  st_->offered = true;
  st_->waiting = false;
  // Runs under mu, so its effects are in place before Wait can return true.
  onTaken();
  st_->cv.notify_all();
  return true;
}

}  // namespace tunivo::uart
