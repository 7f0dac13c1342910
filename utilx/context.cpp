/*
 * Keeps contexts as a tree of nodes: a child owns its parent, while the parent reaches the child
 * only through a listener holding a weak pointer. Cancelling stores the reason, wakes waiters and
 * runs the listeners, which cancel the children in turn. Deadlines are copied down at creation,
 * and an expiry is noticed when Err or a wait looks at the clock. The first reason stored in a
 * node stays. The mutex guards err, nextId and the listeners; the other fields are set before the
 * Context is handed out and are read without it.
 */
#include "utilx/context.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace utilx {

struct Context::Node {
  std::shared_ptr<Node> parent;
  bool cancellable = false;
  std::optional<SteadyTime> deadline;  // earliest of own and parents'
  const void* key = nullptr;
  std::any value;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Error err;
  // Starts at 1 because 0 means that nothing was registered.
  uint64_t nextId = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> listeners;
  uint64_t parentListener = 0;

  ~Node() {
    if (parent && parentListener) parent->removeListener(parentListener);
  }

  void cancel(const Error& why) {
    std::vector<std::pair<uint64_t, std::function<void()>>> fire;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
      fire.swap(listeners);
    }
    cv.notify_all();
    // Runs outside the lock: a listener may take this mutex again, for instance when it drops the
    // last reference to a child, whose destructor calls removeListener here.
    for (auto& [id, fn] : fire) fn();
  }

  // Deadline expiry marks the node without running listeners: the caller may
  // hold locks those listeners take, and every waiter bounds itself by the
  // deadline anyway (children inherit it).
  void expire() {
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = ErrDeadlineExceeded;
    }
    cv.notify_all();
  }

  Error canceledErr() const {
    std::lock_guard lk(mu);
    return err;
  }

  uint64_t addListener(std::function<void()> fn) {
    if (!cancellable) return 0;  // Background and its value children never end
    {
      std::lock_guard lk(mu);
      if (!err) {
        uint64_t id = nextId++;
        listeners.emplace_back(id, std::move(fn));
        return id;
      }
    }
    // The node has already ended, so fn runs now, after the lock is released, because it may read
    // err through canceledErr.
    fn();
    return 0;
  }

  void removeListener(uint64_t id) {
    std::lock_guard lk(mu);
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
      if (it->first == id) {
        listeners.erase(it);
        return;
      }
    }
  }
};

namespace {
std::shared_ptr<Context::Node> backgroundNode() {
  // Never destroyed, so contexts still work during static destruction.
  static const auto* bg = new std::shared_ptr<Context::Node>(std::make_shared<Context::Node>());
  return *bg;
}
}  // namespace

Context::Context() : node_(backgroundNode()) {}

Error Context::Err() const {
  if (!node_->cancellable) return Error();
  if (Error e = node_->canceledErr()) return e;
  if (node_->deadline && std::chrono::steady_clock::now() >= *node_->deadline) {
    node_->expire();
    // Reads the stored reason back, since a cancel on another thread may have got in just before
    // expire.
    return node_->canceledErr();
  }
  return Error();
}

std::optional<SteadyTime> Context::Deadline() const { return node_->deadline; }

const std::any* Context::Value(const void* key) const {
  for (const Node* n = node_.get(); n; n = n->parent.get())
    if (n->key == key && key != nullptr) return &n->value;
  return nullptr;
}

void Context::Wait() const {
  while (!WaitUntil(SteadyTime::max())) {
  }
}

bool Context::WaitFor(Duration d) const { return WaitUntil(std::chrono::steady_clock::now() + d); }

bool Context::WaitUntil(SteadyTime t) const {
  if (!node_->cancellable) {
    if (t == SteadyTime::max()) {
      // Background never ends; waiting forever on it is a caller's bug, but
      // sleep rather than spin.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_until(t);
    return false;
  }
  SteadyTime until = t;
  // Wakes at whichever comes first: with 5s asked and a deadline in 20ms, the wait ends after 20ms
  // and Err below turns that into true.
  if (node_->deadline && *node_->deadline < until) until = *node_->deadline;
  {
    std::unique_lock lk(node_->mu);
    node_->cv.wait_until(lk, until, [&] { return static_cast<bool>(node_->err); });
    if (node_->err) return true;
  }
  return static_cast<bool>(Err());
}

uint64_t Context::AddListener(std::function<void()> fn) const { return node_->addListener(std::move(fn)); }

void Context::RemoveListener(uint64_t id) const {
  if (id) node_->removeListener(id);
}

namespace {
std::shared_ptr<Context::Node> childOf(const std::shared_ptr<Context::Node>& parent) {
  auto n = std::make_shared<Context::Node>();
  n->parent = parent;
  n->cancellable = true;
  n->deadline = parent->deadline;
  return n;
}

void linkToParent(const std::shared_ptr<Context::Node>& n) {
  std::weak_ptr<Context::Node> weak = n;
  // The raw parent pointer is valid whenever the lock succeeds, because a living child owns its
  // parent. If the parent has already ended, this runs at once and the child starts with the
  // parent's reason.
  n->parentListener = n->parent->addListener([weak, parent = n->parent.get()] {
    if (auto c = weak.lock()) c->cancel(parent->canceledErr());
  });
}
}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto n = childOf(parent.node_);
  linkToParent(n);
  std::weak_ptr<Context::Node> weak = n;
  // Holds the node weakly, so keeping the cancel function does not keep the context alive, and
  // calling it late does nothing.
  return {Context(n), [weak] {
            if (auto c = weak.lock()) c->cancel(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime t) {
  auto n = childOf(parent.node_);
  // A deadline can only be tightened: asking for an hour under a parent with 20ms left keeps the
  // parent's.
  if (!n->deadline || t < *n->deadline) n->deadline = t;
  linkToParent(n);
  std::weak_ptr<Context::Node> weak = n;
  return {Context(n), [weak] {
            if (auto c = weak.lock()) c->cancel(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + d);
}

Context WithValue(const Context& parent, const void* key, std::any value) {
  auto n = std::make_shared<Context::Node>();
  n->parent = parent.node_;
  n->cancellable = parent.node_->cancellable;
  n->deadline = parent.node_->deadline;
  n->key = key;
  n->value = std::move(value);
  // A value node has its own err, so it must be linked to see a cancel and pass it on to its
  // children.
  if (n->cancellable) linkToParent(n);
  return Context(n);
}

Status SleepCtx(const Context& ctx, Duration d) {
  if (ctx.WaitFor(d)) return Fail(ctx.Err());
  return Ok();
}

}  // namespace utilx
