#pragma once
// A private connection to the system bus with its own event thread.

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "utilx/error.h"
#include "utilx/settings.h"

namespace bluetooth::bluez {

// An owned GVariant reference.
class Var {
 public:
  Var() = default;
  explicit Var(GVariant* v) : v_(v) {}  // takes a full reference
  static Var Ref(GVariant* v) { return Var(v ? g_variant_ref(v) : nullptr); }
  Var(const Var& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
  Var(Var&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
  Var& operator=(Var o) {
    std::swap(v_, o.v_);
    return *this;
  }
  ~Var() {
    if (v_) g_variant_unref(v_);
  }
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  GVariant* v_ = nullptr;
};

inline constexpr const char* Service = "org.bluez";

class Bus {
 public:
  using SignalHandler = std::function<void(const char* path, GVariant* params)>;
  static utilx::Result<std::shared_ptr<Bus>> Open();
  ~Bus();

  // A method call on org.bluez; the reply tuple or the D-Bus error's text.
  utilx::Result<Var> Call(const char* path, const char* iface, const char* method, GVariant* args, utilx::Millis bound);
  // A signal subscription whose handler runs on the event thread.
  unsigned Subscribe(const char* iface, const char* member, const char* path, const char* arg0, SignalHandler h);
  void Unsubscribe(unsigned id);

 private:
  Bus() = default;
  struct SubReq {
    const char *iface, *member, *path, *arg0;
    SignalHandler* h;
    std::promise<unsigned> done;
  };
  static gboolean drainOnLoop(gpointer data);

  std::mutex reqMu_;
  std::deque<SubReq*> reqs_;
  GDBusConnection* conn_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::jthread thread_;
};

}  // namespace bluetooth::bluez
