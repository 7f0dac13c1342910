#pragma once
// The desktop window: a frameless GTK window hosting a WebKit web view that
// shows the page from the custom scheme "tunivo" and carries the bridge.
//
// The page side of the bridge (a user script at document start, top frame of
// tunivo://app only) defines
//   window.__tunivo = {transport: "webkit", token: "<per-run token>"}
//   window.__tunivo_result, window.__tunivo_event   receivers; assigning a function
//                                                 replays what arrived before it
// and the page posts JSON texts with
//   window.webkit.messageHandlers.tunivo.postMessage(JSON.stringify(message))
// where message is one of
//   {"token", "kind": "call", "id": text, "name": text, "args": [...]}
//   {"token", "kind": "event", "name": text, "args": [...]}
//   {"token", "kind": "drag"}              (mouse-down in the page's title bar)
//   {"token", "kind": "minimise" | "maximise" | "unmaximise" | "maximise-toggle" | "close"}
//   {"token", "kind": "ready"}             (sent by the user script itself: the page can take messages)
// Answers and events reach the page, in the order the program produced them, as
//   window.__tunivo_result({"id", "kind": "value"|"nothing"|"error", "value" | "error"})
//   window.__tunivo_event({"name", "args": [...]})
// A message with a wrong token, or from a page not at tunivo://app, is dropped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tunivo/shell/bridge.h"
#include "tunivo/shell/dialogs.h"
#include "tunivo/shell/serve.h"
#include "utilx/error.h"

namespace tunivo::shell {

// The background colour shows opaque: a web view without compositing cannot
// show through to what lies behind the window.
struct WindowOptions {
  std::string title = "Tunivo";
  int width = 1920, height = 1032, minWidth = 1440, minHeight = 779;
  bool frameless = true, maximised = true, contextMenu = true, gpu = false;
  uint8_t red = 27, green = 38, blue = 54, alpha = 1;  // alpha is the byte 1, as given
  std::filesystem::path dataDir;                       // the web view's persistent storage (under the working folder)
};

// Create, Run and the destructor belong to the main thread; Quit, the dialogs
// and the bridge's answers and events may come from any thread.
class WindowShell {
 public:
  // True when a display is reachable and GTK initialises (call from the main thread).
  static bool Available();
  // Builds the window and its web view (main thread).
  static utilx::Result<std::shared_ptr<WindowShell>> Create(WindowOptions o);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  std::shared_ptr<Dialogs> NativeDialogs();  // GTK file choosers, marshalled to the UI thread
  // Serves files (the embedded page + /resources/ fallback) on the custom scheme, carries the bridge,
  // and runs the GTK main loop on the calling (main) thread until the window closes or Quit is called.
  utilx::Status Run(Bridge& bridge, std::shared_ptr<RequestHandler> files);
  void Quit();  // from any thread
  // Whether the window is maximised, as the window system last said; from any thread.
  bool IsMaximised() const;

 private:
  struct Impl;
  explicit WindowShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tunivo::shell
