#pragma once
// A bounded queue with close, non-blocking and timed operations, and a select
// over several channels and a context. A Chan is a handle: copies share one
// queue. A default-constructed Chan is nil (every operation on it blocks or
// fails, as with a channel nobody made).

#include <chrono>
#include <condition_variable>
#include <deque>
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
    if (t == SteadyTime::max())
      cv_.wait(lk, [&] { return fired_; });
    else
      cv_.wait_until(lk, t, [&] { return fired_; });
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
  // Called with mu held.
  void notifyReceivers() {
    recvCv.notify_all();
    for (Waiter* w : waiters) w->Notify();
  }
  std::mutex mu;
  std::condition_variable recvCv, sendCv;
  std::vector<Waiter*> waiters;
  bool closed = false;
};
}  // namespace detail

template <class T>
class Chan {
  struct State : detail::ChanCore {
    explicit State(size_t c) : cap(c == 0 ? 1 : c) {}
    size_t cap;
    std::deque<T> q;
    uint64_t dropped = 0;
    friend class Chan<T>;
    using detail::ChanCore::closed;
    using detail::ChanCore::mu;
    using detail::ChanCore::notifyReceivers;
    using detail::ChanCore::recvCv;
    using detail::ChanCore::sendCv;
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
    std::lock_guard lk(s_->mu);
    if (s_->closed) return;
    s_->closed = true;
    s_->notifyReceivers();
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
    std::lock_guard lk(s_->mu);
    return takeLocked();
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
    std::lock_guard lk(s_->mu);
    out = takeLocked();
    if (out) return {true, false};
    if (s_->closed) return {true, true};
    return {};
  }
  detail::ChanCore* Core() const { return s_.get(); }

 private:
  enum class SendState { Ok, Closed, Timeout, Canceled };
  struct RecvOut {
    std::optional<T> value;
    bool closed = false;
  };

  std::optional<T> takeLocked() {
    if (s_->q.empty()) return std::nullopt;
    T v = std::move(s_->q.front());
    s_->q.pop_front();
    s_->sendCv.notify_one();
    return v;
  }

  bool trySend(T& v) {
    if (!s_) return false;
    std::lock_guard lk(s_->mu);
    if (s_->closed || s_->q.size() >= s_->cap) return false;
    s_->q.push_back(std::move(v));
    s_->notifyReceivers();
    return true;
  }

  SendState sendUntil(T v, SteadyTime t, const Context* ctx) {
    if (!s_) {
      if (ctx) {
        ctx->WaitUntil(t);
        return ctx->Done() ? SendState::Canceled : SendState::Timeout;
      }
      std::this_thread::sleep_until(t == SteadyTime::max() ? std::chrono::steady_clock::now() + std::chrono::hours(24 * 365) : t);
      return SendState::Timeout;
    }
    uint64_t lid = 0;
    if (ctx) {
      std::weak_ptr<State> w = s_;
      lid = ctx->AddListener([w] {
        if (auto s = w.lock()) {
          std::lock_guard lk(s->mu);
          s->sendCv.notify_all();
        }
      });
    }
    SendState st;
    {
      std::unique_lock lk(s_->mu);
      for (;;) {
        if (s_->closed) {
          st = SendState::Closed;
          break;
        }
        if (s_->q.size() < s_->cap) {
          s_->q.push_back(std::move(v));
          s_->notifyReceivers();
          st = SendState::Ok;
          break;
        }
        if (ctx && ctx->Done()) {
          st = SendState::Canceled;
          break;
        }
        SteadyTime until = t;
        if (ctx && ctx->Deadline() && *ctx->Deadline() < until) until = *ctx->Deadline();
        if (until == SteadyTime::max()) {
          s_->sendCv.wait(lk);
        } else if (s_->sendCv.wait_until(lk, until) == std::cv_status::timeout && std::chrono::steady_clock::now() >= t) {
          if (s_->q.size() < s_->cap || s_->closed) continue;
          st = SendState::Timeout;
          break;
        }
      }
    }
    if (ctx) ctx->RemoveListener(lid);
    return st;
  }

  RecvOut recvUntil(SteadyTime t, const Context* ctx) {
    if (!s_) {
      if (ctx)
        ctx->WaitUntil(t);
      else
        std::this_thread::sleep_until(t == SteadyTime::max() ? std::chrono::steady_clock::now() + std::chrono::hours(24 * 365) : t);
      return {};
    }
    uint64_t lid = 0;
    if (ctx) {
      std::weak_ptr<State> w = s_;
      lid = ctx->AddListener([w] {
        if (auto s = w.lock()) {
          std::lock_guard lk(s->mu);
          s->recvCv.notify_all();
        }
      });
    }
    RecvOut out;
    {
      std::unique_lock lk(s_->mu);
      for (;;) {
        out.value = takeLocked();
        if (out.value) break;
        if (s_->closed) {
          out.closed = true;
          break;
        }
        if (ctx && ctx->Done()) break;
        SteadyTime until = t;
        if (ctx && ctx->Deadline() && *ctx->Deadline() < until) until = *ctx->Deadline();
        if (until == SteadyTime::max()) {
          s_->recvCv.wait(lk);
        } else if (s_->recvCv.wait_until(lk, until) == std::cv_status::timeout && std::chrono::steady_clock::now() >= t) {
          out.value = takeLocked();
          out.closed = !out.value && s_->closed;
          break;
        }
      }
    }
    if (ctx) ctx->RemoveListener(lid);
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
