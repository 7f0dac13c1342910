/*
 * Lets one caller at a time through to the wrapped dialogs, in arrival order. Each public method
 * runs its inner call through turn, which takes a place with enter, makes the call without holding
 * the mutex and gives the place back with leave.
 */
#include "tunivo/shell/dialog_queue.h"

#include <algorithm>
#include <chrono>

namespace tunivo::shell {

namespace {
// How often a waiting caller looks at its context; cancellation is rare and
// the wait is a user's, so a short poll is simpler than a listener.
constexpr auto kCtxPoll = std::chrono::milliseconds(20);
}  // namespace

utilx::Status QueuedDialogs::enter(const utilx::Context& ctx) {
  std::unique_lock lk(mu_);
  // Tickets only grow, so the front of waiting_ is the earliest caller still there. With tickets 1
  // and 2 waiting, if 1 gives up, 2 moves to the front but still waits for open_ to clear.
  const uint64_t me = next_++;
  waiting_.push_back(me);
  while (open_ || waiting_.front() != me) {
    if (auto err = ctx.Err()) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), me));
      // All waiters share one condition variable and only the front one may proceed, so waking
      // just one could pick the wrong thread.
      cv_.notify_all();
      return utilx::Fail(err);
    }
    cv_.wait_for(lk, kCtxPoll);
  }
  waiting_.pop_front();
  open_ = true;
  return utilx::Ok();
}

void QueuedDialogs::leave() {
  {
    std::lock_guard lk(mu_);
    open_ = false;
  }
  cv_.notify_all();
}

template <class F>
auto QueuedDialogs::turn(const utilx::Context& ctx, F&& f) -> decltype(f()) {
  if (auto st = enter(ctx); !st) return utilx::Fail(st.error());
  // Built only after enter succeeded, so a caller that gave up never frees someone else's turn.
  // The destructor also runs if f throws.
  struct Leave {
    QueuedDialogs* q;
    ~Leave() { q->leave(); }
  } guard{this};
  return f();
}

utilx::Result<std::string> QueuedDialogs::OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) {
  return turn(ctx, [&] { return inner_->OpenDirectory(ctx, o); });
}

utilx::Result<std::string> QueuedDialogs::OpenFile(const utilx::Context& ctx, const DialogOptions& o) {
  return turn(ctx, [&] { return inner_->OpenFile(ctx, o); });
}

utilx::Result<std::vector<std::string>> QueuedDialogs::OpenMultipleFiles(const utilx::Context& ctx,
                                                                         const DialogOptions& o) {
  return turn(ctx, [&] { return inner_->OpenMultipleFiles(ctx, o); });
}

utilx::Result<std::string> QueuedDialogs::SaveFile(const utilx::Context& ctx, const DialogOptions& o) {
  return turn(ctx, [&] { return inner_->SaveFile(ctx, o); });
}

std::shared_ptr<Dialogs> OneAtATime(std::shared_ptr<Dialogs> dialogs) {
  if (!dialogs) return nullptr;
  // Avoids a second queue around the first. The queue belongs to the wrapper, so two wrappers
  // around the same dialogs would not hold each other back.
  if (std::dynamic_pointer_cast<QueuedDialogs>(dialogs)) return dialogs;
  return std::make_shared<QueuedDialogs>(std::move(dialogs));
}

}  // namespace tunivo::shell
