#pragma once
// The window's own operations over GTK 3 and WebKitGTK, for the shell on Linux
// (shell_gtk.cpp) alone: it includes their headers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/shell_operations.h"

namespace veska::platform {

// What the operations read of the window, at each call.
struct GtkWindowParts {
  GtkWindow* window = nullptr;  // none once the window is closed
  WebKitWebView* web_view = nullptr;
  GdkWindowState state = static_cast<GdkWindowState>(0);  // as its last window-state event said
};

// The "plugin:window|..." and "plugin:webview|..." operations the shell offers,
// by full name. Each asks `parts` for the window first and answers "window not
// found" when there is none. Sizes and positions are in physical pixels.
ShellOperations gtk_window_operations(std::function<GtkWindowParts()> parts);

}  // namespace veska::platform
