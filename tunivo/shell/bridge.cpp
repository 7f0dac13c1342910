/*
 * Runs the page's calls on workers and carries answers and events back through the transport. Call
 * looks up the operation and starts a worker, which waits at the gate until the start-up hook has
 * ended, runs the operation, delivers the answer and then runs the actions queued by AfterReply.
 * Without Start, calls stay held until Shutdown. PageEvent feeds the waits made by Once. mu_
 * guards the tables and the transport pointer, gateMu_ the start-up state, and the registry has a
 * lock of its own.
 */
#include "tunivo/shell/bridge.h"

#include <exception>

namespace tunivo::shell {

// The bridge owns this and handles hold it weakly, so a handle that outlives the bridge finds
// nothing to remove. Ids start at 1 because 0 marks an empty handle.
struct EventWait::Registry {
  struct Entry {
    std::string name;
    std::function<void(const Json&)> fn;
  };
  std::mutex mu;
  uint64_t next = 1;
  std::map<uint64_t, Entry> entries;

  void Remove(uint64_t id) {
    std::lock_guard lk(mu);
    entries.erase(id);
  }
};

EventWait::EventWait(EventWait&& o) noexcept : reg_(std::move(o.reg_)), id_(std::exchange(o.id_, 0)) {}

EventWait& EventWait::operator=(EventWait&& o) noexcept {
  if (this != &o) {
    Cancel();
    reg_ = std::move(o.reg_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

// Does not wait for a listener that PageEvent has already taken out; that one may still run after
// this returns.
void EventWait::Cancel() {
  if (id_ == 0) return;
  if (auto r = reg_.lock()) r->Remove(id_);
  id_ = 0;
  reg_.reset();
}

Bridge::Bridge(std::shared_ptr<utilx::logx::Logger> log)
    : log_(log ? std::move(log) : utilx::logx::Default()), waits_(std::make_shared<EventWait::Registry>()) {
  std::tie(ctx_, cancel_) = utilx::WithCancel(utilx::Context::Background());
}

Bridge::~Bridge() { Shutdown(); }

void Bridge::RegisterOperation(const std::string& name, Operation op, std::optional<size_t> arity) {
  std::lock_guard lk(mu_);
  // Shared, so a call that has already picked up the old operation keeps it alive when the name is
  // registered again.
  ops_[name] = std::make_shared<Operation>(std::move(op));
  if (arity) arity_[name] = *arity;
  else arity_.erase(name);
}

std::optional<size_t> Bridge::Arity(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = arity_.find(name);
  if (it == arity_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Bridge::Names() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (auto& [n, _] : ops_) out.push_back(n);
  return out;
}

void Bridge::SetTransport(std::shared_ptr<Transport> t) {
  std::lock_guard lk(mu_);
  transport_ = std::move(t);
}

void Bridge::Start(std::function<void(const utilx::Context&)> hook) {
  {
    std::lock_guard lk(gateMu_);
    if (started_ || stopped_) return;
    started_ = true;
  }
  workers_.Go([this, hook = std::move(hook)] {
    try {
      if (hook) hook(ctx_);
    } catch (const std::exception& e) {
      log_->Error("[SHELL] startup hook failed", utilx::logx::Args("err", std::string(e.what())));
    }
    {
      std::lock_guard lk(gateMu_);
      // Reached after a std::exception from the hook as well; otherwise a failed start-up would
      // hold the calls forever.
      open_ = true;
    }
    gateCv_.notify_all();
  });
}

bool Bridge::waitGate() {
  std::unique_lock lk(gateMu_);
  gateCv_.wait(lk, [&] { return open_ || stopped_; });
  return !stopped_;
}

void Bridge::deliver(const std::string& callId, const Outcome& out) {
  std::shared_ptr<Transport> t;
  {
    std::lock_guard lk(mu_);
    t = transport_;
  }
  if (t) t->Deliver(callId, out);
}

namespace {
// The after-reply actions of the operation running on this thread.
thread_local std::vector<std::function<void()>>* tAfterReply = nullptr;
}  // namespace

void Bridge::AfterReply(std::function<void()> fn) {
  if (!fn) return;
  if (tAfterReply) {
    tAfterReply->push_back(std::move(fn));
    return;
  }
  fn();
}

void Bridge::SetCallObserver(CallObserver fn) {
  std::lock_guard lk(mu_);
  observer_ = std::move(fn);
}

void Bridge::Call(const std::string& callId, const std::string& name, Json args) {
  std::shared_ptr<Operation> op;
  CallObserver observer;
  {
    std::lock_guard lk(mu_);
    if (auto it = ops_.find(name); it != ops_.end()) op = it->second;
    observer = observer_;
  }
  if (observer) observer(name, args);
  if (!op) {
    deliver(callId, Outcome::Reject("unknown operation " + name));
    return;
  }
  {
    std::lock_guard lk(gateMu_);
    if (stopped_) return;
  }
  workers_.Go([this, callId, name, op, args = std::move(args)] {
    if (!waitGate()) return;
    Outcome out;
    std::vector<std::function<void()>> after;
    tAfterReply = &after;
    try {
      out = (*op)(args);
    } catch (const std::exception& e) {
      // An operation's failure must not take the program down with it.
      log_->Error("[SHELL] operation failed", utilx::logx::Args("op", name, "err", std::string(e.what())));
      out = Outcome::Reject(e.what());
    }
    // Cleared before the actions run, so an AfterReply made by one of them runs its function at
    // once instead of growing the vector being walked.
    tAfterReply = nullptr;
    deliver(callId, out);
    for (auto& fn : after) {
      try {
        fn();
      } catch (const std::exception& e) {
        log_->Error("[SHELL] after-reply action failed", utilx::logx::Args("op", name, "err", std::string(e.what())));
      }
    }
  });
}

void Bridge::EmitArgs(const std::string& name, Json args) {
  std::shared_ptr<Transport> t;
  {
    std::lock_guard lk(mu_);
    t = transport_;
  }
  if (!t) return;
  // Held across Emit to keep events one at a time; a transport that emits again from inside Emit
  // on the same thread would block itself.
  std::lock_guard lk(emitMu_);
  t->Emit(name, args);
}

EventWait Bridge::Once(const std::string& name, std::function<void(const Json& args)> fn) {
  std::lock_guard lk(waits_->mu);
  uint64_t id = waits_->next++;
  waits_->entries.emplace(id, EventWait::Registry::Entry{name, std::move(fn)});
  return EventWait(waits_, id);
}

void Bridge::PageEvent(const std::string& name, const Json& args) {
  // Listeners are taken out under the lock and run without it. Erasing first limits each to one
  // run, and a listener can call Once or drop its handle without a deadlock.
  std::vector<std::function<void(const Json&)>> fire;
  {
    std::lock_guard lk(waits_->mu);
    for (auto it = waits_->entries.begin(); it != waits_->entries.end();) {
      if (it->second.name == name) {
        fire.push_back(std::move(it->second.fn));
        it = waits_->entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& f : fire) {
    try {
      f(args);
    } catch (const std::exception& e) {
      log_->Error("[SHELL] event listener failed", utilx::logx::Args("event", name, "err", std::string(e.what())));
    }
  }
}

void Bridge::Shutdown() {
  {
    std::lock_guard lk(gateMu_);
    // Set under gateMu_, so a waiter cannot miss the change between testing its condition and
    // going to sleep.
    stopped_ = true;
  }
  gateCv_.notify_all();
  cancel_();
  // Blocks until running operations return, so a worker that called Shutdown would wait for
  // itself.
  workers_.Wait();
}

}  // namespace tunivo::shell
