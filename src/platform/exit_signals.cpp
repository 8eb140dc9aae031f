#include "platform/exit_signals.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <initializer_list>

namespace veska::platform {

namespace {

// The windows the user could close; not popups or off-screen helpers.
bool closable(GtkWindow* window) {
  return gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !GTK_IS_OFFSCREEN_WINDOW(window);
}

gboolean close_windows(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  bool closed = false;
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!closable(GTK_WINDOW(item->data))) continue;
    gtk_widget_destroy(GTK_WIDGET(item->data));
    closed = true;
  }
  g_list_free(windows);
  // Without a window (it is gone already, or not made yet) the loop ends here.
  if (!closed && gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void close_windows_on_termination_signals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, close_windows, nullptr);
}

}  // namespace veska::platform
