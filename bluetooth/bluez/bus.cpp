/*
 * Wraps one connection to the system bus for blocking calls and signal subscriptions. Open starts
 * a thread that runs a main loop on a context of its own, and signal handlers are delivered there.
 * Call blocks the thread that uses it, while Subscribe passes its request to the loop thread
 * through a locked queue and waits for the id. Each handler is freed by GLib when its subscription
 * ends.
 */
#include "bluetooth/bluez/bus.h"

#include <future>
#include <mutex>

#include "bluetooth/errors.h"

namespace bluetooth::bluez {

utilx::Result<std::shared_ptr<Bus>> Bus::Open() {
  GError* err = nullptr;
  gchar* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!addr) {
    auto e = utilx::Errorf("%w: %s", ErrNoAdapter, err ? err->message : "no system bus");
    g_clear_error(&err);
    return utilx::Fail(e);
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(addr, flags, nullptr, nullptr, &err);
  g_free(addr);
  if (!conn) {
    auto e = utilx::Errorf("%w: %s", ErrNoAdapter, err ? err->message : "cannot connect");
    g_clear_error(&err);
    return utilx::Fail(e);
  }
  // With exit-on-close set, GLib would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  std::shared_ptr<Bus> b(new Bus());
  b->conn_ = conn;
  b->ctx_ = g_main_context_new();
  b->loop_ = g_main_loop_new(b->ctx_, FALSE);
  b->thread_ = std::jthread([ctx = b->ctx_, loop = b->loop_] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(ctx);
  });
  return b;
}

Bus::~Bus() {
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  g_main_loop_quit(loop_);
  // The thread must have left the loop before this one can iterate the context and before either
  // is released.
  if (thread_.joinable()) thread_.join();
  // Let the subscriptions' destroy notifications that were queued run.
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  g_object_unref(conn_);
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

utilx::Result<Var> Bus::Call(const char* path, const char* iface, const char* method, GVariant* args,
                             utilx::Millis bound) {
  GError* err = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(conn_, Service, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                  static_cast<int>(bound.count()), nullptr, &err);
  if (!r) {
    std::string text = err ? err->message : "call failed";
    // The error name goes in front, as in "org.bluez.Error.NotConnected: ...", because callers
    // search the text for it. The strip removes GLib's own prefix, which would repeat the name.
    if (err && g_dbus_error_is_remote_error(err)) {
      gchar* name = g_dbus_error_get_remote_error(err);
      g_dbus_error_strip_remote_error(err);
      text = std::string(name) + ": " + err->message;
      g_free(name);
    }
    g_clear_error(&err);
    return utilx::Fail(utilx::Error::New(text));
  }
  return Var(r);
}

namespace {
void onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* params,
              gpointer data) {
  (*static_cast<Bus::SignalHandler*>(data))(path, params);
}

void freeHandler(gpointer data) { delete static_cast<Bus::SignalHandler*>(data); }
}  // namespace

// Empties the whole queue, so one run may serve several callers and a later run may find nothing.
// The lock is not held while subscribing.
gboolean Bus::drainOnLoop(gpointer data) {
  auto* b = static_cast<Bus*>(data);
  for (;;) {
    SubReq* r;
    {
      std::lock_guard lk(b->reqMu_);
      if (b->reqs_.empty()) break;
      r = b->reqs_.front();
      b->reqs_.pop_front();
    }
    unsigned id = g_dbus_connection_signal_subscribe(b->conn_, Service, r->iface, r->member, r->path, r->arg0,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, onSignal, r->h, freeHandler);
    // Subscribe can return once the value is set, which ends the life of r, so nothing may touch r
    // after this.
    r->done.set_value(id);
  }
  return G_SOURCE_REMOVE;
}

unsigned Bus::Subscribe(const char* iface, const char* member, const char* path, const char* arg0, SignalHandler h) {
  // A subscription delivers on the main context that is the thread default
  // where it is made: ours, so it is made on our thread. The request goes
  // through our own queue, whose lock the thread checker sees.
  SubReq r{iface, member, path, arg0, new SignalHandler(std::move(h)), {}};
  auto f = r.done.get_future();
  {
    std::lock_guard lk(reqMu_);
    reqs_.push_back(&r);
  }
  // On the event thread itself this runs drainOnLoop directly, so a handler may subscribe without
  // waiting for itself. From other threads it is queued for the loop, and the wait below keeps r,
  // which lives on this stack, valid until then.
  g_main_context_invoke(ctx_, drainOnLoop, this);
  return f.get();
}

// An id of 0 stands for no subscription. A handler already running on the event thread is not
// waited for.
void Bus::Unsubscribe(unsigned id) {
  if (id) g_dbus_connection_signal_unsubscribe(conn_, id);
}

}  // namespace bluetooth::bluez

#if defined(__SANITIZE_THREAD__)
// GLib hands memory between its own threads under futex locks that
// ThreadSanitizer cannot see; what its functions touch is not ours to check.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n"
         "called_from_lib:libgio-2.0.so\n";
}
#endif
