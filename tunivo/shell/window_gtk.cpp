/*
 * Hosts the page in a GTK window and joins it to the bridge. Page messages enter through WebKit's
 * script handler, are checked in onMessage and go on to the bridge, the link or the window.
 * Answers and events go the other way: Link queues them from the calling thread, a GTK idle source
 * drains the queue, and they run as scripts once the page has said it is ready. Create builds
 * everything, Run loads the page and blocks in the main loop, and Link::End closes the queue for
 * good before the window is torn down.
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "tunivo/shell/gtk_dialogs.h"
#include "tunivo/shell/window_fit.h"
#include "tunivo/shell/messages.h"
#include "tunivo/shell/window.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"

namespace tunivo::shell {

namespace {

constexpr const char* kScheme = "tunivo";
constexpr std::string_view kPageOrigin = "tunivo://app/";
// The same name is spelled out in PageScript and in the signal detail
// "script-message-received::tunivo"; all three must change together or page messages stop
// arriving.
constexpr const char* kHandler = "tunivo";
// Messages kept for the page while it loads; the receivers in the page keep
// as many again until the page's own code takes them.
constexpr size_t kBacklog = 1024;

// The work area of the screen the window opens on (the primary monitor, else
// the first); 0 by 0 when there is none.
GdkRectangle workArea() {
  // The zero size doubles as "unknown": FitToScreen leaves an axis alone when its screen size is
  // not above 0, so a missing display or monitor keeps the wanted sizes.
  GdkRectangle r{0, 0, 0, 0};
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return r;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (m) gdk_monitor_get_workarea(m, &r);
  return r;
}

// Bound on the GTK work run after the loop ends, while the view goes down.
constexpr int kTeardownIterations = 200;

// The page's end of the bridge. The token is hex, so it needs no escaping.
std::string PageScript(const std::string& token) {
  // Doubled braces are fmt's escape for single ones; only {0}, the token, and {1}, the backlog
  // size, are filled in. Reading a receiver gives deliver and assigning one sets fn, so the
  // program's calls pass through deliver even after the page has put its function in. The "ready"
  // post must stay last, since PageReady answers it by running scripts that call both receivers.
  return fmt::format(R"JS((() => {{
  const token = "{0}";
  window.__tunivo = {{transport: "webkit", token}};
  // A receiver holds what arrives before the page's code assigns its own
  // function, and hands it over in order on assignment.
  const receiver = (name) => {{
    let fn = null;
    const held = [];
    const hand = (m) => {{ try {{ fn(m); }} catch (e) {{ console.error(e); }} }};
    const deliver = (m) => {{
      if (typeof fn === "function") {{ hand(m); return; }}
      held.push(m);
      if (held.length > {1}) held.shift();
    }};
    Object.defineProperty(window, name, {{
      configurable: true,
      enumerable: true,
      get() {{ return deliver; }},
      set(f) {{
        fn = f;
        while (typeof fn === "function" && held.length) hand(held.shift());
      }},
    }});
  }};
  receiver("__tunivo_result");
  receiver("__tunivo_event");
  window.webkit.messageHandlers.tunivo.postMessage(JSON.stringify({{token, kind: "ready"}}));
}})();)JS",
                     token, kBacklog);
}

// Carries work onto the GTK thread in order, and answers and events into the
// page. It outlives the window's objects: the bridge may hold it after Run.
class Link : public Transport, public UiLoop {
 public:
  explicit Link(std::shared_ptr<utilx::logx::Logger> log) : log_(std::move(log)) {}

  // Takes work from any thread; false means the window has ended and fn will not run. One idle
  // source serves the whole queue: it is added only when none is pending, so three posts in a row
  // before the loop turns give one Pump with three items, run in the order they were posted.
  bool Post(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    if (ended_) return false;
    work_.push_back(std::move(fn));
    if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Link::Pump, this, nullptr);
    return true;
  }
  utilx::Chan<int> Ended() override { return endedCh_; }
  // Null before Attach and after End. The field has no lock, so it is to be read on the GTK
  // thread.
  GtkWindow* Parent() override { return parent_; }

  // Builds the script text on the caller's thread; only its evaluation is queued. Emit shares the
  // same queue, which keeps answers and events in the order they were produced.
  void Deliver(const std::string& callId, const Outcome& out) override {
    Send("window.__tunivo_result(" + DumpMessage(ResultMessage(callId, out)) + ");");
  }
  void Emit(const std::string& name, const Json& args) override {
    Send("window.__tunivo_event(" + DumpMessage(EventMessage(name, args)) + ");");
  }

  // GTK thread only from here on.
  void Attach(WebKitWebView* view, GtkWindow* parent) {
    view_ = view;
    parent_ = parent;
  }
  // The page's end of the bridge is in place: what waited goes in.
  void PageReady() {
    ready_ = true;
    auto held = std::exchange(backlog_, {});
    for (auto& s : held) evaluate(s);
  }
  // A new document is on its way; until it is ready, messages wait here.
  void PageGone() { ready_ = false; }

  // The window has ended: nothing more runs on the GTK thread for it.
  void End() {
    // Declared outside the locked block so that the dropped functions are destroyed after the
    // mutex is released; whatever they captured may run destructors that call Post, which takes
    // the same mutex.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lk(mu_);
      // Set under the same lock that Post checks, so no work can slip into the queue after it was
      // emptied. It is not reset, which is why a window runs once.
      ended_ = true;
      dropped.swap(work_);
      // The source holds a bare pointer to this Link, so it must be gone before the Link can be
      // freed.
      if (source_ != 0) g_source_remove(source_);
      source_ = 0;
    }
    view_ = nullptr;
    parent_ = nullptr;
    backlog_.clear();
    endedCh_.Close();
  }

 private:
  static gboolean Pump(gpointer self) {
    auto* l = static_cast<Link*>(self);
    std::deque<std::function<void()>> batch;
    {
      // The batch is taken under the lock but run without it, since a work item may call Post
      // itself. Clearing source_ here lets such a Post add a new source; this one ends with
      // G_SOURCE_REMOVE.
      std::lock_guard lk(l->mu_);
      batch.swap(l->work_);
      l->source_ = 0;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }

  // The readiness test is made inside the queued work, not here, because ready_, view_ and
  // backlog_ belong to the GTK thread. The lambda is mutable so that the text can be moved into
  // the backlog. After End the Post fails and the script is dropped.
  void Send(std::string script) {
    Post([this, s = std::move(script)]() mutable {
      if (ready_) {
        evaluate(s);
        return;
      }
      backlog_.push_back(std::move(s));
      if (backlog_.size() > kBacklog) {
        // Drops the oldest, not the newest: with 1024 waiting, the 1025th is added and the first
        // goes.
        backlog_.pop_front();
        log_->Warn("[SHELL] page message dropped", utilx::logx::Args("reason", "backlog full"));
      }
    });
  }

  void evaluate(const std::string& s) {
    // Null before Attach and after End. The call below passes no callback, so a script's result or
    // error is not looked at.
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, s.data(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // Two groups of state: work_, source_ and ended_ are guarded by mu_, while view_, parent_,
  // ready_ and backlog_ are touched on the GTK thread without a lock.
  std::shared_ptr<utilx::logx::Logger> log_;
  std::mutex mu_;
  std::deque<std::function<void()>> work_;
  guint source_ = 0;
  bool ended_ = false;
  utilx::Chan<int> endedCh_{1};

  WebKitWebView* view_ = nullptr;
  GtkWindow* parent_ = nullptr;
  bool ready_ = false;
  std::deque<std::string> backlog_;
};

}  // namespace

struct WindowShell::Impl {
  WindowOptions opts;
  std::shared_ptr<utilx::logx::Logger> log = utilx::logx::Default();
  // Must stay below log, which its initialiser reads; members are initialised in the order they
  // are declared.
  std::shared_ptr<Link> link = std::make_shared<Link>(log);
  std::string token = NewToken();

  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ran = false;
  std::atomic<bool> quitAsked{false};
  std::atomic<bool> maximised{false};  // as the window system last reported it

  Bridge* bridge = nullptr;
  std::shared_ptr<RequestHandler> files;

  // The last press of the left button in the view, for a title-bar drag.
  bool pressed = false;
  guint button = 0;
  double xRoot = 0, yRoot = 0;
  guint32 time = 0;

  ~Impl() {
    // The order matters: the link lets go of the view before the window is destroyed, and the loop
    // is released last because destroying the window calls OnDestroy, which uses it. The null
    // checks cover a build that stopped halfway and a window already closed.
    link->End();
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
    if (loop) g_main_loop_unref(loop);
  }

  void drop(std::string_view reason) {
    log->Warn("[SHELL] page message dropped", utilx::logx::Args("reason", std::string(reason)));
  }

  // Looks at the view's current address, not at the message. With no view, after OnDestroy, the
  // answer is false and the message is dropped.
  bool fromOurPage() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && std::string_view(uri).starts_with(kPageOrigin);
  }

  // Handles one page message on the GTK thread. Origin, shape and token are checked before the
  // kind is looked at, and a message that fails a check is logged with its reason and has no other
  // effect.
  void onMessage(std::string_view text) {
    if (!fromOurPage()) return drop("not our page");
    auto parsed = utilx::ParseJson<Json>(text);
    if (!parsed)
      return drop(utilx::Is(parsed.error(), utilx::ErrJsonTooDeep) ? "nested too deep" : "not a JSON object");
    Json m = std::move(*parsed);
    if (!m.is_object()) return drop("not a JSON object");
    // The pointers returned lead into m, so m must not be changed while they are in use; that is
    // why args is copied out below and not moved from m.
    auto str = [&](const char* key) -> const std::string* {
      auto it = m.find(key);
      return it != m.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
    };
    const std::string* tok = str("token");
    if (!tok || !SameToken(*tok, token)) return drop("wrong token");
    const std::string* kind = str("kind");
    if (!kind) return drop("no kind");

    if (*kind == "call" || *kind == "event") {
      // Missing args and an explicit null are treated alike. An event then gets an empty list,
      // while a call passes the null on to the bridge.
      Json args = m.contains("args") ? m["args"] : Json(nullptr);
      if (!args.is_null() && !args.is_array()) return drop("args must be a list");
      const std::string* name = str("name");
      if (!name) return drop("name must be a text");
      if (*kind == "event") {
        bridge->PageEvent(*name, args.is_null() ? Json::array() : args);
        return;
      }
      const std::string* id = str("id");
      if (!id) return drop("id must be a text");
      bridge->Call(*id, *name, std::move(args));
    } else if (*kind == "ready") {
      link->PageReady();
    } else if (*kind == "drag") {
      // Only while the button is still down: a move started after the release
      // would leave the window stuck to the pointer.
      if (pressed && window) {
        // One press starts at most one drag; a second "drag" message needs a new press recorded by
        // OnButton.
        pressed = false;
        gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(button), static_cast<gint>(xRoot),
                                   static_cast<gint>(yRoot), time);
      }
    } else if (*kind == "minimise") {
      if (window) gtk_window_iconify(GTK_WINDOW(window));
    } else if (*kind == "maximise") {
      if (window) gtk_window_maximize(GTK_WINDOW(window));
    } else if (*kind == "unmaximise") {
      if (window) gtk_window_unmaximize(GTK_WINDOW(window));
    } else if (*kind == "maximise-toggle") {
      if (window) {
        if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
        else gtk_window_maximize(GTK_WINDOW(window));
      }
    } else if (*kind == "close") {
      // Asks for a close the way a window manager would; the destruction that follows ends the
      // loop through OnDestroy.
      if (window) gtk_window_close(GTK_WINDOW(window));
    } else {
      drop("unknown kind");
    }
  }

  HttpResponse serve(WebKitURISchemeRequest* req) {
    GError* err = nullptr;
    // The encoded flag leaves the path's escapes in place, so they are undone exactly once, below:
    // /a%2520b becomes /a%20b and not "/a b".
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_ENCODED, &err);
    if (!uri) {
      g_clear_error(&err);
      return HttpResponse{400, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request\n"};
    }
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    char* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);  // NULL for %00 and bad escapes
    g_uri_unref(uri);
    if (!path) return HttpResponse{400, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request\n"};
    std::string p = *path ? path : "/";
    g_free(path);
    if (host != "app" || !files) return NotFound();
    // The caller is a C callback from WebKit, and an exception must not travel through C frames;
    // it becomes a 500 answer here.
    try {
      return files->Handle(p);
    } catch (const std::exception& e) {
      log->Error("[SHELL] serving a page file failed", utilx::logx::Args("path", p, "err", std::string(e.what())));
      return HttpResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "internal error\n"};
    }
  }

  static void OnScheme(WebKitURISchemeRequest* req, gpointer self) {
    HttpResponse r = static_cast<Impl*>(self)->serve(req);
    // Copies the body, so the response can be read after r is gone. The stream keeps its own
    // reference to the bytes and the response one to the stream; the unrefs at the end give up
    // only ours.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) {
      if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
        webkit_uri_scheme_response_set_content_type(resp, v.c_str());
      soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return impl->drop("not a text");
    char* s = jsc_value_to_string(v);
    // The view borrows s, which is freed right after, so onMessage must not keep it.
    impl->onMessage(s ? std::string_view(s) : std::string_view());
    g_free(s);
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
    // Readiness belongs to one document. Messages sent from here on wait until the new document's
    // script reports "ready", and are not run in the page being left.
    if (ev == WEBKIT_LOAD_STARTED) static_cast<Impl*>(self)->link->PageGone();
  }

  static gboolean OnButton(GtkWidget*, GdkEventButton* ev, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (ev->button != GDK_BUTTON_PRIMARY) return FALSE;
    // Keeps the press because the page's "drag" message arrives later, without the GDK event that
    // gtk_window_begin_move_drag needs details from. Double-click events have types of their own
    // and match neither branch.
    if (ev->type == GDK_BUTTON_PRESS) {
      impl->pressed = true;
      impl->button = ev->button;
      impl->xRoot = ev->x_root;
      impl->yRoot = ev->y_root;
      impl->time = ev->time;
    } else if (ev->type == GDK_BUTTON_RELEASE) {
      impl->pressed = false;
    }
    return FALSE;  // the page sees every click
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no menu
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
    // An atomic store, because IsMaximised reads the flag from other threads, where GTK must not
    // be called.
    static_cast<Impl*>(self)->maximised.store((ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    return FALSE;
  }

  static void OnDestroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Runs for a user's close as well as for gtk_widget_destroy in Run and ~Impl. Clearing the
    // pointers keeps those two from destroying the window again.
    impl->window = nullptr;
    impl->view = nullptr;
    g_main_loop_quit(impl->loop);
  }

  utilx::Status build() {
    loop = g_main_loop_new(nullptr, FALSE);

    WebKitWebsiteDataManager* data = nullptr;
    // With no folder the storage lives in memory and ends with the process.
    if (opts.dataDir.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      std::error_code ec;
      std::filesystem::create_directories(opts.dataDir, ec);
      if (ec) return utilx::Fail(utilx::Errorf("window: data folder %s: %s", opts.dataDir.string(), ec.message()));
      std::string dir = opts.dataDir.string();
      data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(),
                                             nullptr);
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Registered with a bare pointer to this Impl and before any page is loaded; Run's first load
    // already goes through OnScheme.
    webkit_web_context_register_uri_scheme(context, kScheme, &Impl::OnScheme, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = PageScript(token);
    const gchar* allow[] = {"tunivo://app/*", nullptr};
    // Injected at document start so that the receivers exist before the page's own scripts run,
    // and only in the top frame, so that frames inside the page are not given the token.
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    // Connected before the handler is registered, so that no message can arrive with nobody
    // listening.
    g_signal_connect(ucm, "script-message-received::tunivo", G_CALLBACK(&Impl::OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(ucm, kHandler);

    WebKitSettings* settings = webkit_settings_new();
    if (!opts.gpu)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The new view has a floating reference, which the window takes over in gtk_container_add; the
    // view then lives and dies with the window and is not unreferenced here.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                        "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    // Opaque whatever the alpha byte: where the page leaves its background
    // transparent, a web view drawn without compositing keeps the pixels of
    // earlier frames, and the page would show stale text over black.
    const GdkRGBA bg{opts.red / 255.0, opts.green / 255.0, opts.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);
    if (!opts.contextMenu) g_signal_connect(view, "context-menu", G_CALLBACK(&Impl::OnContextMenu), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::OnLoadChanged), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&Impl::OnButton), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&Impl::OnButton), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, opts.title.c_str());
    const GdkRectangle area = workArea();
    const WindowSizes fit =
        FitToScreen({opts.width, opts.height, opts.minWidth, opts.minHeight}, area.width, area.height);
    gtk_window_set_default_size(w, fit.width, fit.height);
    GdkGeometry hints{};
    // The fitted minimum is used, not the wanted one: on a 1366 by 728 work area the default 1440
    // by 779 becomes 1366 by 728.
    hints.min_width = fit.minWidth;
    hints.min_height = fit.minHeight;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(w, !opts.frameless);
    {  // the window's own colour shows until the web view first paints
      GtkCssProvider* css = gtk_css_provider_new();
      std::string rule = fmt::format("window {{ background-color: rgb({},{},{}); }}", opts.red, opts.green, opts.blue);
      gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    // Asked before the window is shown, so it opens maximised; the default size above is what it
    // returns to when unmaximised.
    if (opts.maximised) gtk_window_maximize(w);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::OnDestroy), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::OnWindowState), this);
    link->Attach(view, w);
    return utilx::Ok();
  }
};

bool WindowShell::Available() {
  // GTK is initialised once, on the first call, and the answer is kept: a display that appears
  // later does not change it.
  static const bool ok = gtk_init_check(nullptr, nullptr) == TRUE;
  return ok;
}

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowShell::~WindowShell() = default;

utilx::Result<std::shared_ptr<WindowShell>> WindowShell::Create(WindowOptions o) {
  if (!Available()) return utilx::Fail(utilx::Error::New("window: no display"));
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(o);
  // On failure impl is destroyed on return, and ~Impl releases whatever build had made.
  if (auto st = impl->build(); !st) return utilx::Fail(st.error());
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<WindowShell>(new WindowShell(std::move(impl)));
}

std::shared_ptr<Dialogs> WindowShell::NativeDialogs() { return std::make_shared<GtkDialogs>(impl_->link); }

utilx::Status WindowShell::Run(Bridge& bridge, std::shared_ptr<RequestHandler> files) {
  Impl& s = *impl_;
  // A second run is refused because the first one ends the link for good and destroys the window.
  if (s.ran) return utilx::Fail(utilx::Error::New("window: already run"));
  s.ran = true;
  // Only a pointer is kept, so the bridge must outlive the run. Bridge, files and transport are
  // all set before the load starts, since page messages and scheme requests use them.
  s.bridge = &bridge;
  s.files = std::move(files);
  bridge.SetTransport(s.link);

  webkit_web_view_load_uri(s.view, std::string(kPageOrigin).c_str());
  gtk_widget_show_all(s.window);
  // Quitting a loop that is not yet running has no lasting effect, so an earlier Quit is caught by
  // the flag. One that comes between this test and the loop's start is still queued in the link
  // and stops the loop on its first turns.
  if (!s.quitAsked.load()) g_main_loop_run(s.loop);

  // No page message or UI work runs from here on; the bridge's answers for
  // calls still running are dropped.
  s.link->End();
  if (s.window) gtk_widget_destroy(s.window);  // OnDestroy clears window and view
  // Lets WebKit and GTK finish their closing work without blocking: it stops as soon as nothing is
  // pending, or at the bound if sources keep coming.
  for (int i = 0; i < kTeardownIterations && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
  return utilx::Ok();
}

bool WindowShell::IsMaximised() const { return impl_->maximised.load(); }

void WindowShell::Quit() {
  // Queued like any UI work, so a Quit before Run ends the run at its start.
  impl_->quitAsked.store(true);
  GMainLoop* loop = impl_->loop;
  impl_->link->Post([loop] { g_main_loop_quit(loop); });
}

}  // namespace tunivo::shell
