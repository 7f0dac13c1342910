#pragma once
// The bridge between the page and the application object: operations by name
// with positional JSON arguments, events to the page, events awaited from the
// page, and a start-up gate. Calls may block for minutes, so each runs on a
// worker of its own; the transport's thread only hands calls in.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tunivo/shell/args.h"
#include "utilx/context.h"
#include "utilx/logx/logger.h"
#include "utilx/task_group.h"

namespace tunivo::shell {

// What carries answers and events to the page: the desktop window and the
// loopback server both implement it.
class Transport {
 public:
  virtual ~Transport() = default;
  // The answer of one call, once per call: from the call's worker, or from
  // Call itself for a name that is not registered.
  virtual void Deliver(const std::string& callId, const Outcome& out) = 0;
  // An event for the page with its list of values; one at a time, in the order
  // the program emitted them.
  virtual void Emit(const std::string& name, const Json& args) = 0;
};

// The operation behind one name: decoded arguments in, the page's answer out.
using Operation = std::function<Outcome(const Json& args)>;

namespace detail {

template <class F>
struct Signature : Signature<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};

template <class Tuple>
struct Decoder;
template <class... A>
struct Decoder<std::tuple<A...>> {
  static utilx::Result<std::tuple<A...>> Decode(const Json& args) { return DecodeArgs<A...>(args); }
};

}  // namespace detail

// Makes an Operation of a callable from the types of its parameters.
template <class F>
Operation MakeOperation(F fn) {
  using Sig = detail::Signature<F>;
  return [fn = std::move(fn)](const Json& args) mutable -> Outcome {
    auto decoded = detail::Decoder<typename Sig::Args>::Decode(args);
    if (!decoded) return Outcome::Reject(decoded.error().Text());
    if constexpr (std::is_void_v<typename Sig::Ret>) {
      std::apply(fn, std::move(*decoded));
      return Outcome::None();
    } else {
      return ToOutcome(std::apply(fn, std::move(*decoded)));
    }
  };
}

class Bridge;

// A page event awaited once; the wait is dropped when the handle goes, so an
// operation that ends without the event leaves nothing behind.
class EventWait {
 public:
  EventWait() = default;
  EventWait(EventWait&& o) noexcept;
  EventWait& operator=(EventWait&& o) noexcept;
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;
  ~EventWait() { Cancel(); }
  void Cancel();

 private:
  friend class Bridge;
  struct Registry;
  EventWait(std::weak_ptr<Registry> r, uint64_t id) : reg_(std::move(r)), id_(id) {}
  std::weak_ptr<Registry> reg_;
  uint64_t id_ = 0;
};

class Bridge {
 public:
  explicit Bridge(std::shared_ptr<utilx::logx::Logger> log = nullptr);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers an operation; the parameters of fn decide how the arguments are
  // decoded and its return type what the page receives (see ToOutcome).
  template <class F>
  void Register(const std::string& name, F fn) {
    constexpr size_t arity = std::tuple_size_v<typename detail::Signature<F>::Args>;
    RegisterOperation(name, MakeOperation(std::move(fn)), arity);
  }
  // arity: how many arguments op takes, when it is known.
  void RegisterOperation(const std::string& name, Operation op, std::optional<size_t> arity = std::nullopt);
  std::vector<std::string> Names() const;
  // How many arguments the operation of name takes; none for a name not
  // registered or registered without a count.
  std::optional<size_t> Arity(const std::string& name) const;

  // Before the first call or event.
  void SetTransport(std::shared_ptr<Transport> t);

  // Runs the start-up hook on a worker of its own with the bridge's context;
  // every call is held until it has returned. Only the first Start counts.
  void Start(std::function<void(const utilx::Context&)> hook);

  // Hands in one call from the page; returns at once. Calls held at the gate
  // when the bridge shuts down are never answered.
  void Call(const std::string& callId, const std::string& name, Json args);

  // Runs fn on the calling worker once the answer of the call that runs on
  // this thread has been handed to the transport, so whatever fn starts
  // reaches the page after that answer (a batch's events after its request
  // key). Outside an operation run by a bridge, fn runs at once.
  static void AfterReply(std::function<void()> fn);

  // Sees every call as it is handed in, before its operation runs; for the
  // test build's call recorder. Before the first call.
  using CallObserver = std::function<void(const std::string& name, const Json& args)>;
  void SetCallObserver(CallObserver fn);

  // An event to the page, with its values in order.
  template <class... A>
  void Emit(const std::string& name, A&&... values) {
    Json args = Json::array();
    (args.push_back(AsJson(std::forward<A>(values))), ...);
    EmitArgs(name, std::move(args));
  }
  void EmitArgs(const std::string& name, Json args);

  // Awaits one page event by name; fn runs at most once, on the thread that
  // delivered the event, and the wait is removed when it fires or when the
  // handle is dropped.
  [[nodiscard]] EventWait Once(const std::string& name, std::function<void(const Json& args)> fn);
  // An event from the page.
  void PageEvent(const std::string& name, const Json& args);

  // Done once Shutdown has begun.
  const utilx::Context& Ctx() const { return ctx_; }

  // Cancels the context, releases the gate's waiters and joins every worker.
  void Shutdown();

 private:
  bool waitGate();
  void deliver(const std::string& callId, const Outcome& out);

  std::shared_ptr<utilx::logx::Logger> log_;
  utilx::Context ctx_;
  utilx::CancelFunc cancel_;

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Operation>> ops_;
  std::map<std::string, size_t> arity_;
  std::shared_ptr<Transport> transport_;
  CallObserver observer_;

  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool started_ = false;
  bool open_ = false;
  bool stopped_ = false;

  std::mutex emitMu_;  // keeps events in emission order
  std::shared_ptr<EventWait::Registry> waits_;
  utilx::TaskGroup workers_;
};

}  // namespace tunivo::shell
