#pragma once
// File dialogs over GtkFileChooserNative. Callers are workers; each dialog is
// built and run on the GTK thread while the caller waits for the answer, its
// context or the window's end, whichever comes first.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tunivo/shell/dialogs.h"
#include "utilx/chan.h"

typedef struct _GtkWindow GtkWindow;

namespace tunivo::shell {

// "window closed": the window ended while a dialog was asked for or open.
extern const utilx::Error ErrWindowClosed;

// The GTK thread as the window offers it to others.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // Queues fn to run on the GTK thread, after everything queued before it;
  // false (fn dropped) once the window has ended.
  virtual bool Post(std::function<void()> fn) = 0;
  // Closed when the window ends.
  virtual utilx::Chan<int> Ended() = 0;
  // The window that dialogs belong to; GTK thread only, nullptr once gone.
  virtual GtkWindow* Parent() = 0;
};

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(std::shared_ptr<UiLoop> ui) : ui_(std::move(ui)) {}

  utilx::Result<std::string> OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> OpenFile(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> SaveFile(const utilx::Context& ctx, const DialogOptions& o) override;

  enum class Mode { Directory, File, Files, Save };
  // The chosen paths; empty when the user cancelled.
  utilx::Result<std::vector<std::string>> Ask(const utilx::Context& ctx, Mode mode, const DialogOptions& o);

 private:
  std::shared_ptr<UiLoop> ui_;
};

}  // namespace tunivo::shell
