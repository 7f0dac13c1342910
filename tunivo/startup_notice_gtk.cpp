// A message window of the program's own for what start-up has to tell a user
// who started it from the desktop, where nobody reads the standard error.

#include <gtk/gtk.h>

#include "tunivo/startup.h"

namespace tunivo {

bool CanShowNotice() {
  static const bool ok = gtk_init_check(nullptr, nullptr) == TRUE;
  return ok;
}

void ShowNotice(const std::string& title, const std::string& text) {
  if (!CanShowNotice()) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tunivo
