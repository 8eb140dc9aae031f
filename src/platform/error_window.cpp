/*
 * Shows a modal GTK error dialog without a main loop, blocking in gtk_dialog_run until it is
 * closed.
 */
#include "platform/error_window.h"

#include <gtk/gtk.h>

#include <string>

namespace veska::platform {

void show_error_window(int& argc, char**& argv, std::string_view identifier, std::string_view title,
                       std::string_view message) {
  if (!gtk_init_check(&argc, &argv)) return;
  // The desktop ties the window to the app's entry and icon by these.
  const std::string name(identifier);
  g_set_prgname(name.c_str());
  gdk_set_program_class(name.c_str());
  gtk_window_set_default_icon_name(name.c_str());
  // A string_view need not end in a NUL, so each view is copied into a string before its c_str
  // reaches GTK.
  const std::string heading(title);
  const std::string text(message);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace veska::platform
