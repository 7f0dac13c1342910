/*
 * Shows native GTK file choosers for callers on other threads. Ask posts Show to the UI loop and
 * then blocks on the channel of a shared Pending, while signal handlers on the GTK thread turn the
 * user's response, or the loss of the window, into an answer through Finish. Whichever ending
 * comes first wins, since Finish does nothing once the dialog is gone. The single-choice methods
 * pass the resulting list through FirstPath.
 */
#include "tunivo/shell/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <string_view>

#include "utilx/text.h"
namespace tunivo::shell {

const utilx::Error ErrWindowClosed = utilx::Error::New("window closed");

namespace {

using Paths = std::vector<std::string>;

// One dialog's state, shared by the waiting worker and the GTK thread; the
// fields other than result are touched on the GTK thread only.
struct Pending {
  // Room for one answer, so the GTK thread can leave it and move on even when the worker has
  // stopped waiting.
  utilx::Chan<utilx::Result<Paths>> result{1};
  GtkFileChooserNative* dialog = nullptr;
  bool files = false;
  GtkWindow* parent = nullptr;  // held while the dialog is open
  gulong parentGone = 0;
};

void AddFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.DisplayName.c_str());
    std::string_view rest = f.Pattern;
    bool any = false;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      // With no semicolon left, semi is npos and substr takes the whole rest. "*.png; *.jpg;"
      // gives "*.png" and "*.jpg"; blank pieces are skipped.
      std::string_view mask = utilx::Trim(rest.substr(0, semi), " \t");
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      if (mask.empty()) continue;
      gtk_file_filter_add_pattern(filter, std::string(mask).c_str());
      any = true;
    }
    // A filter without patterns would match no file, so an empty pattern list falls back to
    // showing everything.
    if (!any) gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Ends the dialog once: answers the worker and lets the dialog go.
void Finish(const std::shared_ptr<Pending>& p, utilx::Result<Paths> answer) {
  if (!p->dialog) return;
  // Cleared before the GTK calls below, so a signal they might raise finds no dialog and returns
  // at once instead of releasing it twice.
  GtkFileChooserNative* d = std::exchange(p->dialog, nullptr);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(d));
  g_object_unref(d);
  if (GtkWindow* parent = std::exchange(p->parent, nullptr)) {
    // The parent outlives the dialog, so its handler has to be removed by hand; otherwise each
    // closed dialog would leave one behind. The reference is dropped afterwards, as the disconnect
    // needs a live object.
    g_signal_handler_disconnect(parent, p->parentGone);
    g_object_unref(parent);
  }
  p->result.TrySend(std::move(answer));
}

// The window went while its dialog was open.
void OnParentGone(GtkWidget*, gpointer data) {
  // A copy, because Finish disconnects the handler that owns the pointer behind data.
  auto p = *static_cast<std::shared_ptr<Pending>*>(data);
  Finish(p, utilx::Fail(ErrWindowClosed));
}

void OnResponse(GtkNativeDialog* d, gint response, gpointer data) {
  auto p = *static_cast<std::shared_ptr<Pending>*>(data);  // a copy: Finish drops the dialog holding data
  // Stays empty for any response other than accept, which is how a cancelled dialog reaches the
  // caller.
  Paths paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    if (p->files) {
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = names; it; it = it->next) {
        paths.emplace_back(static_cast<char*>(it->data));
        // GTK hands over both the list and its strings: each name is freed once copied, the list
        // itself after the loop.
        g_free(it->data);
      }
      g_slist_free(names);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      paths.emplace_back(name);
      g_free(name);
    }
  }
  Finish(p, std::move(paths));
}

void FreePending(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); }

void Show(const std::shared_ptr<Pending>& p, GtkDialogs::Mode mode, const DialogOptions& o, GtkWindow* parent) {
  // Open serves both the single and the multiple choice, which differ only in the select-multiple
  // setting below.
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (mode == GtkDialogs::Mode::Directory) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (mode == GtkDialogs::Mode::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* d =
      gtk_file_chooser_native_new(o.Title.empty() ? nullptr : o.Title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  p->dialog = d;
  p->files = mode == GtkDialogs::Mode::Files;
  gtk_file_chooser_set_select_multiple(chooser, p->files);
  gtk_file_chooser_set_show_hidden(chooser, o.ShowHiddenFiles);
  if (mode != GtkDialogs::Mode::File && mode != GtkDialogs::Mode::Files)
    gtk_file_chooser_set_create_folders(chooser, o.CanCreateDirectories);
  if (!o.DefaultDirectory.empty()) gtk_file_chooser_set_current_folder(chooser, o.DefaultDirectory.c_str());
  if (mode == GtkDialogs::Mode::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!o.DefaultFilename.empty()) gtk_file_chooser_set_current_name(chooser, o.DefaultFilename.c_str());
  }
  if (mode != GtkDialogs::Mode::Directory) AddFilters(chooser, o.Filters);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  // Each handler owns a shared_ptr on the heap, which FreePending deletes when the signal
  // connection is destroyed. Pending therefore lives as long as a handler may need it, even after
  // the worker has left.
  g_signal_connect_data(d, "response", G_CALLBACK(OnResponse), new std::shared_ptr<Pending>(p), FreePending,
                        GConnectFlags{});
  // The extra reference keeps the window object valid until Finish has disconnected from it, even
  // if the window is destroyed first.
  p->parent = GTK_WINDOW(g_object_ref(parent));
  p->parentGone = g_signal_connect_data(parent, "destroy", G_CALLBACK(OnParentGone), new std::shared_ptr<Pending>(p),
                                        FreePending, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

}  // namespace

utilx::Result<Paths> GtkDialogs::Ask(const utilx::Context& ctx, Mode mode, const DialogOptions& o) {
  if (auto err = ctx.Err()) return utilx::Fail(err);
  auto p = std::make_shared<Pending>();
  // A weak pointer, so a task still queued does not keep the UI loop alive. If the loop or its
  // window is gone when the task runs, the caller gets ErrWindowClosed.
  std::weak_ptr<UiLoop> weakUi = ui_;
  bool posted = ui_->Post([p, mode, o, weakUi] {
    auto ui = weakUi.lock();
    GtkWindow* parent = ui ? ui->Parent() : nullptr;
    if (!parent) {
      p->result.TrySend(utilx::Fail(ErrWindowClosed));
      return;
    }
    Show(p, mode, o, parent);
  });
  if (!posted) return utilx::Fail(ErrWindowClosed);

  std::optional<utilx::Result<Paths>> answer;
  std::optional<int> ended;
  // Waits for whichever comes first: an answer, the end of the UI loop or the end of ctx. Without
  // the second, a worker would hang if the loop stopped before running the posted task.
  switch (utilx::Select(ctx, utilx::OnRecv(p->result, answer), utilx::OnRecv(ui_->Ended(), ended))) {
    case 0:
      if (answer) return std::move(*answer);
      return utilx::Fail(ErrWindowClosed);
    case 1:
      return utilx::Fail(ErrWindowClosed);
    default:
      // The caller gave up: close the dialog, whose answer nobody waits for now.
      ui_->Post([p] { Finish(p, Paths{}); });
      return utilx::Fail(ctx.Err() ? ctx.Err() : utilx::ErrCanceled);
  }
}

utilx::Result<std::string> GtkDialogs::OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) {
  return FirstPath(Ask(ctx, Mode::Directory, o));
}

utilx::Result<std::string> GtkDialogs::OpenFile(const utilx::Context& ctx, const DialogOptions& o) {
  return FirstPath(Ask(ctx, Mode::File, o));
}

utilx::Result<std::vector<std::string>> GtkDialogs::OpenMultipleFiles(const utilx::Context& ctx,
                                                                      const DialogOptions& o) {
  return Ask(ctx, Mode::Files, o);
}

utilx::Result<std::string> GtkDialogs::SaveFile(const utilx::Context& ctx, const DialogOptions& o) {
  return FirstPath(Ask(ctx, Mode::Save, o));
}

}  // namespace tunivo::shell
