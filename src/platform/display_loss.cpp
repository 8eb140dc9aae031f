#include "platform/display_loss.h"

#include <gdk/gdkx.h>
#include <unistd.h>

namespace veska::platform {

namespace {

void (*lost_handler)() = nullptr;

// Xlib ends the process when this returns.
int connection_broke(Display*) {
  if (lost_handler != nullptr) lost_handler();
  ::_exit(1);
}

}  // namespace

void on_display_lost(void (*lost)()) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  lost_handler = lost;
  XSetIOErrorHandler(connection_broke);
}

}  // namespace veska::platform
