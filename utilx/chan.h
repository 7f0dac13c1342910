#pragma once
// A bounded queue with close, non-blocking and timed operations, and a select
// over several channels and a context. A Chan is a handle: copies share one
// queue. A default-constructed Chan is nil (every operation on it blocks or
// fails, as with a channel nobody made).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "utilx/context.h"

namespace utilx {

inline const Error ErrChanClosed = Error::New("channel closed");

// A one-shot wake-up that a select registers with every channel it waits on.
class Waiter {
 public:
  void Notify() {
    {
      std::lock_guard lk(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  // Waits until notified or t; clears the flag.
  void WaitUntil(SteadyTime t) {
    std::unique_lock lk(mu_);
    if (t == SteadyTime::max()) cv_.wait(lk, [&] { return fired_; });
    else cv_.wait_until(lk, t, [&] { return fired_; });
    fired_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

namespace detail {
class ChanCore {
 public:
  void AddWaiter(Waiter* w) {
    std::lock_guard lk(mu);
    waiters.push_back(w);
  }
  void RemoveWaiter(Waiter* w) {
    std::lock_guard lk(mu);
    for (auto it = waiters.begin(); it != waiters.end(); ++it)
      if (*it == w) {
        waiters.erase(it);
        return;
      }
  }

 protected:
  // Called with mu held. The selects are told at once (a Waiter lives only
  // as long as its select is registered); whether a blocked receiver needs
  // its condition variable notified is returned, for the caller to do after
  // unlocking, so the woken thread does not run into a held lock.
  bool notifyReceiversLocked() {
    for (Waiter* w : waiters) w->Notify();
    return recvWaiting > 0;
  }
  std::mutex mu;
  std::condition_variable recvCv, sendCv;
  std::vector<Waiter*> waiters;
  int recvWaiting = 0, sendWaiting = 0;  // threads blocked on recvCv, sendCv
  bool closed = false;
};

// The queue of a channel: a ring that grows up to the channel's capacity as
// values come, so a one-slot reply queue holds one value and no more.
template <class T>
class Ring {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  void push(T v, size_t cap) {
    if (n_ == slots_.size()) grow(cap);
    slots_[wrap(head_ + n_)].emplace(std::move(v));
    ++n_;
  }
  T pop() {
    std::optional<T>& s = slots_[head_];
    T v = std::move(*s);
    s.reset();
    head_ = wrap(head_ + 1);
    --n_;
    return v;
  }

 private:
  size_t wrap(size_t i) const { return i >= slots_.size() ? i - slots_.size() : i; }
  void grow(size_t cap) {
    const size_t want = slots_.empty() ? std::min<size_t>(cap, 4) : std::min(cap, slots_.size() * 2);
    std::vector<std::optional<T>> next(want);
    for (size_t i = 0; i < n_; ++i) next[i] = std::move(slots_[wrap(head_ + i)]);
    slots_.swap(next);
    head_ = 0;
  }
  std::vector<std::optional<T>> slots_;
  size_t head_ = 0, n_ = 0;
};
}  // namespace detail

template <class T>
class Chan {
  struct State : detail::ChanCore {
    explicit State(size_t c) : cap(c == 0 ? 1 : c) {}
    size_t cap;
    detail::Ring<T> q;
    friend class Chan<T>;
    using detail::ChanCore::closed;
    using detail::ChanCore::mu;
    using detail::ChanCore::notifyReceiversLocked;
    using detail::ChanCore::recvCv;
    using detail::ChanCore::recvWaiting;
    using detail::ChanCore::sendCv;
    using detail::ChanCore::sendWaiting;
  };

 public:
  Chan() = default;
  // A capacity of 0 is taken as 1: every channel here buffers.
  explicit Chan(size_t capacity) : s_(std::make_shared<State>(capacity)) {}

  bool IsNil() const { return !s_; }
  size_t Cap() const { return s_ ? s_->cap : 0; }
  size_t Len() const {
    if (!s_) return 0;
    std::lock_guard lk(s_->mu);
    return s_->q.size();
  }
  bool IsClosed() const {
    if (!s_) return false;
    std::lock_guard lk(s_->mu);
    return s_->closed;
  }

  // Closing twice is harmless. Values already queued can still be received.
  void Close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed) return;
      s_->closed = true;
      (void)s_->notifyReceiversLocked();
    }
    s_->recvCv.notify_all();
    s_->sendCv.notify_all();
  }

  // Blocks while full; false when the channel is (or gets) closed.
  bool Send(T v) { return sendUntil(std::move(v), SteadyTime::max(), nullptr) == SendState::Ok; }
  bool TrySend(T v) { return trySend(v); }
  bool SendFor(T v, Duration d) {
    return sendUntil(std::move(v), std::chrono::steady_clock::now() + d, nullptr) == SendState::Ok;
  }
  // Fails with the context's error or ErrChanClosed.
  Status Send(const Context& ctx, T v) {
    switch (sendUntil(std::move(v), SteadyTime::max(), &ctx)) {
      case SendState::Ok:
        return Ok();
      case SendState::Closed:
        return Fail(ErrChanClosed);
      default:
        return Fail(ctx.Err() ? ctx.Err() : ErrCanceled);
    }
  }

  // Blocks while empty; nullopt once closed and drained.
  std::optional<T> Recv() { return recvUntil(SteadyTime::max(), nullptr).value; }
  std::optional<T> TryRecv() {
    if (!s_) return std::nullopt;
    bool wakeSender = false;
    std::optional<T> v;
    {
      std::lock_guard lk(s_->mu);
      v = takeLocked(wakeSender);
    }
    if (wakeSender) s_->sendCv.notify_one();
    return v;
  }
  std::optional<T> RecvFor(Duration d) { return recvUntil(std::chrono::steady_clock::now() + d, nullptr).value; }
  std::optional<T> RecvUntil(SteadyTime t) { return recvUntil(t, nullptr).value; }
  Result<T> Recv(const Context& ctx) {
    auto r = recvUntil(SteadyTime::max(), &ctx);
    if (r.value) return std::move(*r.value);
    if (r.closed) return Fail(ErrChanClosed);
    return Fail(ctx.Err() ? ctx.Err() : ErrCanceled);
  }

  // Select support.
  struct TakeResult {
    bool ready = false;   // a value was taken or the channel is closed
    bool closed = false;  // closed and drained
  };
  TakeResult TryTake(std::optional<T>& out) {
    if (!s_) return {};
    bool wakeSender = false;
    TakeResult r;
    {
      std::lock_guard lk(s_->mu);
      out = takeLocked(wakeSender);
      if (out) r = {true, false};
      else if (s_->closed) r = {true, true};
    }
    if (wakeSender) s_->sendCv.notify_one();
    return r;
  }
  detail::ChanCore* Core() const { return s_.get(); }

 private:
  enum class SendState { Ok, Closed, Timeout, Canceled };
  struct RecvOut {
    std::optional<T> value;
    bool closed = false;
  };

  // With mu held; wakeSender is set when a blocked sender has room now.
  std::optional<T> takeLocked(bool& wakeSender) {
    if (s_->q.empty()) return std::nullopt;
    wakeSender = wakeSender || s_->sendWaiting > 0;
    return s_->q.pop();
  }

  // With mu held and room in the queue.
  bool pushLocked(T& v) {
    s_->q.push(std::move(v), s_->cap);
    return s_->notifyReceiversLocked();
  }

  bool trySend(T& v) {
    if (!s_) return false;
    bool wake = false;
    {
      std::lock_guard lk(s_->mu);
      if (s_->closed || s_->q.size() >= s_->cap) return false;
      wake = pushLocked(v);
    }
    if (wake) s_->recvCv.notify_one();
    return true;
  }

  // The listener that wakes this channel's blocked operations when ctx is
  // canceled. Registered only once an operation really has to wait: one
  // that finds a value or room at once costs no listener.
  uint64_t listen(const Context* ctx, std::condition_variable State::*cv) {
    if (!ctx) return 0;
    std::weak_ptr<State> w = s_;
    return ctx->AddListener([w, cv] {
      if (auto s = w.lock()) {
        // Under the lock: a waiter between its last look at the context and
        // its wait cannot miss this.
        std::lock_guard lk(s->mu);
        ((*s).*cv).notify_all();
      }
    });
  }

  SendState sendUntil(T v, SteadyTime t, const Context* ctx) {
    if (!s_) {
      if (ctx) {
        ctx->WaitUntil(t);
        return ctx->Done() ? SendState::Canceled : SendState::Timeout;
      }
      std::this_thread::sleep_until(
          t == SteadyTime::max() ? std::chrono::steady_clock::now() + std::chrono::hours(24 * 365) : t);
      return SendState::Timeout;
    }
    uint64_t lid = 0;
    bool listening = false, wake = false;
    SendState st;
    {
      std::unique_lock lk(s_->mu);
      for (;;) {
        if (s_->closed) {
          st = SendState::Closed;
          break;
        }
        if (s_->q.size() < s_->cap) {
          wake = pushLocked(v);
          st = SendState::Ok;
          break;
        }
        if (ctx && ctx->Done()) {
          st = SendState::Canceled;
          break;
        }
        if (ctx && !listening) {
          lk.unlock();
          lid = listen(ctx, &State::sendCv);
          listening = true;
          lk.lock();
          continue;
        }
        const bool timedOut = waitLocked(lk, s_->sendCv, s_->sendWaiting, t, ctx);
        if (timedOut && std::chrono::steady_clock::now() >= t) {
          if (s_->q.size() < s_->cap || s_->closed) continue;
          st = SendState::Timeout;
          break;
        }
      }
    }
    if (wake) s_->recvCv.notify_one();
    if (listening && ctx) ctx->RemoveListener(lid);
    return st;
  }

  // Waits on cv until t or the context's deadline, counted in waiting so that
  // the other side notifies only when someone waits; true when it timed out.
  static bool waitLocked(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int& waiting, SteadyTime t,
                         const Context* ctx) {
    SteadyTime until = t;
    if (ctx && ctx->Deadline() && *ctx->Deadline() < until) until = *ctx->Deadline();
    ++waiting;
    bool timedOut = false;
    if (until == SteadyTime::max()) cv.wait(lk);
    else timedOut = cv.wait_until(lk, until) == std::cv_status::timeout;
    --waiting;
    return timedOut;
  }

  RecvOut recvUntil(SteadyTime t, const Context* ctx) {
    if (!s_) {
      if (ctx) ctx->WaitUntil(t);
      else
        std::this_thread::sleep_until(
            t == SteadyTime::max() ? std::chrono::steady_clock::now() + std::chrono::hours(24 * 365) : t);
      return {};
    }
    uint64_t lid = 0;
    bool listening = false, wakeSender = false;
    RecvOut out;
    {
      std::unique_lock lk(s_->mu);
      for (;;) {
        out.value = takeLocked(wakeSender);
        if (out.value) break;
        if (s_->closed) {
          out.closed = true;
          break;
        }
        if (ctx && ctx->Done()) break;
        if (ctx && !listening) {
          lk.unlock();
          lid = listen(ctx, &State::recvCv);
          listening = true;
          lk.lock();
          continue;
        }
        const bool timedOut = waitLocked(lk, s_->recvCv, s_->recvWaiting, t, ctx);
        if (timedOut && std::chrono::steady_clock::now() >= t) {
          out.value = takeLocked(wakeSender);
          out.closed = !out.value && s_->closed;
          break;
        }
      }
    }
    if (wakeSender) s_->sendCv.notify_one();
    if (listening && ctx) ctx->RemoveListener(lid);
    return out;
  }

  std::shared_ptr<State> s_;
};

// A receive case of Select: on success `out` holds the value, or nullopt
// when the channel was closed (check `closed`).
template <class T>
struct RecvCase {
  Chan<T> ch;
  std::optional<T>* out;
  bool* closed;
};

template <class T>
RecvCase<T> OnRecv(Chan<T> ch, std::optional<T>& out, bool* closed = nullptr) {
  return RecvCase<T>{std::move(ch), &out, closed};
}

inline constexpr int kSelectDone = -1;     // the context ended
inline constexpr int kSelectTimeout = -2;  // the time passed, or nothing was ready for TrySelect

namespace detail {
template <class T>
bool tryCase(RecvCase<T>& c) {
  auto r = c.ch.TryTake(*c.out);
  if (r.ready && c.closed) *c.closed = r.closed;
  return r.ready;
}

template <class... Cases>
int selectImpl(const Context* ctx, SteadyTime until, bool once, Cases&... cases) {
  for (;;) {
    int idx = 0, hit = -100;
    ((hit == -100 && tryCase(cases) ? hit = idx : 0, ++idx), ...);
    if (hit >= 0) return hit;
    if (ctx && ctx->Done()) return kSelectDone;
    if (once || std::chrono::steady_clock::now() >= until) return kSelectTimeout;

    // Shared: a context listener may still run after RemoveListener returns.
    auto w = std::make_shared<Waiter>();
    (([&] {
       if (auto* core = cases.ch.Core()) core->AddWaiter(w.get());
     }()),
     ...);
    uint64_t lid = ctx ? ctx->AddListener([w] { w->Notify(); }) : 0;
    // Re-check after registering so a value sent in between is not missed.
    idx = 0;
    hit = -100;
    ((hit == -100 && tryCase(cases) ? hit = idx : 0, ++idx), ...);
    if (hit < 0 && !(ctx && ctx->Done())) {
      SteadyTime t = until;
      if (ctx && ctx->Deadline() && *ctx->Deadline() < t) t = *ctx->Deadline();
      w->WaitUntil(t);
    }
    if (ctx) ctx->RemoveListener(lid);
    (([&] {
       if (auto* core = cases.ch.Core()) core->RemoveWaiter(w.get());
     }()),
     ...);
    if (hit >= 0) return hit;
  }
}
}  // namespace detail

// Receives from the first ready case (checked in the order given, so earlier
// cases take priority). Returns its index, or kSelectDone.
template <class... Cases>
int Select(const Context& ctx, Cases... cases) {
  return detail::selectImpl(&ctx, SteadyTime::max(), false, cases...);
}
// As Select, bounded: kSelectTimeout after d.
template <class... Cases>
int SelectFor(const Context& ctx, Duration d, Cases... cases) {
  return detail::selectImpl(&ctx, std::chrono::steady_clock::now() + d, false, cases...);
}
// Without waiting: the first ready case, or kSelectTimeout.
template <class... Cases>
int TrySelect(Cases... cases) {
  return detail::selectImpl(nullptr, SteadyTime::max(), true, cases...);
}

}  // namespace utilx
