#pragma once
// Cancellation with a parent chain, deadlines and values. Cancellation runs
// eagerly down the chain; a deadline is checked when asked and bounds every
// wait, so no timer thread is needed.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "utilx/error.h"

namespace utilx {

inline const Error ErrCanceled = Error::New("context canceled");
inline const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Context {
 public:
  // Background: never done, no deadline, no values. Also what a
  // default-constructed Context is.
  Context();
  static Context Background() { return Context(); }

  // No error while live; ErrCanceled or ErrDeadlineExceeded once done.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }

  // The earliest deadline of this context and its parents.
  std::optional<SteadyTime> Deadline() const;

  // The value stored under key by this context or a parent, or nullptr.
  const std::any* Value(const void* key) const;

  // Block until done (true) or until the time has passed (false).
  void Wait() const;
  bool WaitFor(Duration d) const;
  bool WaitUntil(SteadyTime t) const;

  // Calls fn once when the context is canceled (at once when it already is).
  // Deadline expiry does not call it: waiters bound themselves by Deadline().
  // Returns an id for RemoveListener; 0 when fn ran already or never can.
  uint64_t AddListener(std::function<void()> fn) const;
  void RemoveListener(uint64_t id) const;

  // True for two handles of the one context (not merely equal state).
  bool Same(const Context& o) const { return node_ == o.node_; }

  struct Node;

 private:
  explicit Context(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  std::shared_ptr<Node> node_;

  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, SteadyTime t);
  friend Context WithValue(const Context& parent, const void* key, std::any value);
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime t);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d);
Context WithValue(const Context& parent, const void* key, std::any value);

// Sleeps d unless ctx ends first; returns ctx's error in that case.
Status SleepCtx(const Context& ctx, Duration d);

}  // namespace utilx
