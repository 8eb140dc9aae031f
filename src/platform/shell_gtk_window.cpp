/*
 * Turns the GTK window and its web view into the shell's window and web-view operations. Each
 * entry of kOperations is a captureless function over a View. gtk_window_operations wraps every
 * entry in a ShellOperation that, on each call, asks the supplied callback for the current window
 * parts, builds a fresh View from them and runs the entry. Sizes and positions go out through
 * View::size and View::position, which multiply GTK's logical values by the widget's scale factor.
 * Every monitor answer has the one JSON shape built by monitor_json.
 */
#include "platform/shell_gtk_window.h"

#include <array>
#include <string_view>
#include <utility>

namespace veska::platform {

namespace {

using nlohmann::json;

// The window as one operation sees it.
struct View {
  GtkWindow* window;
  GtkWidget* widget;
  GdkWindow* gdk_window;  // may be null before the window is realized
  WebKitWebView* web_view;
  // Copied from GtkWindowParts, so the minimized and fullscreen answers reflect the last
  // window-state event rather than a fresh query.
  GdkWindowState state;
  // The widget's scale factor, read when the View is built; every size and position below is
  // multiplied by it.
  int scale;

  // Logical to physical pixels: 800 by 600 at scale 2 becomes {"width":1600,"height":1200}.
  json size(int width, int height) const { return json{{"width", width * scale}, {"height", height * scale}}; }
  json position(int x, int y) const { return json{{"x", x * scale}, {"y", y * scale}}; }
  GdkDisplay* display() const { return gtk_widget_get_display(widget); }
};

// A null monitor gives JSON null. Geometry and work area are scaled by the monitor's own factor,
// not the window's, and a missing model name becomes null.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  auto rect = [scale](const GdkRectangle& r) {
    return json{{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
                {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
  };
  json out = rect(geometry);
  out["name"] = model != nullptr ? json(model) : json(nullptr);
  out["scaleFactor"] = scale;
  out["workArea"] = rect(work);
  return out;
}

// Null when the display has no default seat, so callers check: start_dragging then fails and
// cursor_position reports 0,0.
GdkDevice* pointer_of(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// Frame extents include the window manager's decoration; with no GdkWindow yet the rectangle stays
// zeroed, so outer size and position read as 0.
GdkRectangle frame_of(const View& v) {
  GdkRectangle frame{};
  if (v.gdk_window != nullptr) gdk_window_get_frame_extents(v.gdk_window, &frame);
  return frame;
}

// Zeroed when there is no web view; x and y are the widget's allocation, not screen coordinates.
GtkAllocation web_view_area(const View& v) {
  GtkAllocation area{};
  if (v.web_view != nullptr) gtk_widget_get_allocation(GTK_WIDGET(v.web_view), &area);
  return area;
}

using Operation = Result<json> (*)(const View&);

// Every operation the window offers, one line each where it can be.
constexpr std::pair<std::string_view, Operation> kOperations[] = {
    {"plugin:window|start_dragging",
     [](const View& v) -> Result<json> {
       // gdk_device_get_position gives root-window coordinates, which is what
       // gtk_window_begin_move_drag takes for the drag's starting point.
       GdkDevice* pointer = pointer_of(v.display());
       if (pointer == nullptr) return make_error("no pointer to drag with");
       int x = 0, y = 0;
       gdk_device_get_position(pointer, nullptr, &x, &y);
       gtk_window_begin_move_drag(v.window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
       return json(nullptr);
     }},
    {"plugin:window|internal_toggle_maximize",
     [](const View& v) -> Result<json> {
       // A window that is not resizable is left as it is, and the call still succeeds with null.
       if (gtk_window_get_resizable(v.window)) {
         if (gtk_window_is_maximized(v.window)) gtk_window_unmaximize(v.window);
         else gtk_window_maximize(v.window);
       }
       return json(nullptr);
     }},
    {"plugin:window|title",
     [](const View& v) -> Result<json> {
       const char* title = gtk_window_get_title(v.window);
       // A window without a title answers an empty string rather than null.
       return json(title != nullptr ? title : "");
     }},
    {"plugin:window|get_all_windows", [](const View&) -> Result<json> { return json::array({"main"}); }},
    {"plugin:webview|get_all_webviews",
     [](const View&) -> Result<json> { return json::array({{{"windowLabel", "main"}, {"label", "main"}}}); }},
    {"plugin:window|scale_factor", [](const View& v) -> Result<json> { return json(v.scale); }},
    {"plugin:window|is_maximized",
     [](const View& v) -> Result<json> { return json(static_cast<bool>(gtk_window_is_maximized(v.window))); }},
    {"plugin:window|is_minimized",
     [](const View& v) -> Result<json> { return json((v.state & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
    {"plugin:window|is_fullscreen",
     [](const View& v) -> Result<json> { return json((v.state & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
    {"plugin:window|is_focused",
     [](const View& v) -> Result<json> { return json(static_cast<bool>(gtk_window_is_active(v.window))); }},
    {"plugin:window|is_decorated",
     [](const View& v) -> Result<json> { return json(static_cast<bool>(gtk_window_get_decorated(v.window))); }},
    {"plugin:window|is_resizable",
     [](const View& v) -> Result<json> { return json(static_cast<bool>(gtk_window_get_resizable(v.window))); }},
    {"plugin:window|is_maximizable",
     [](const View& v) -> Result<json> { return json(static_cast<bool>(gtk_window_get_resizable(v.window))); }},
    {"plugin:window|is_minimizable", [](const View&) -> Result<json> { return json(true); }},
    {"plugin:window|is_closable", [](const View&) -> Result<json> { return json(true); }},
    {"plugin:window|is_visible",
     [](const View& v) -> Result<json> { return json(static_cast<bool>(gtk_widget_get_visible(v.widget))); }},
    {"plugin:window|is_enabled",
     [](const View& v) -> Result<json> { return json(static_cast<bool>(gtk_widget_is_sensitive(v.widget))); }},
    {"plugin:window|is_always_on_top", [](const View&) -> Result<json> { return json(false); }},
    {"plugin:window|inner_size",
     [](const View& v) -> Result<json> {
       int width = 0, height = 0;
       gtk_window_get_size(v.window, &width, &height);
       // gtk_window_get_size gives the client area in logical pixels; v.size scales it.
       return v.size(width, height);
     }},
    {"plugin:window|inner_position",
     [](const View& v) -> Result<json> {
       int x = 0, y = 0;
       // Before realization there is no GdkWindow and the origin stays 0,0; otherwise this is the
       // client area's position on screen.
       if (v.gdk_window != nullptr) gdk_window_get_origin(v.gdk_window, &x, &y);
       return v.position(x, y);
     }},
    {"plugin:window|outer_size",
     [](const View& v) -> Result<json> {
       const GdkRectangle frame = frame_of(v);
       return v.size(frame.width, frame.height);
     }},
    {"plugin:window|outer_position",
     [](const View& v) -> Result<json> {
       const GdkRectangle frame = frame_of(v);
       return v.position(frame.x, frame.y);
     }},
    {"plugin:webview|webview_size",
     [](const View& v) -> Result<json> {
       const GtkAllocation area = web_view_area(v);
       return v.size(area.width, area.height);
     }},
    {"plugin:webview|webview_position",
     [](const View& v) -> Result<json> {
       const GtkAllocation area = web_view_area(v);
       return v.position(area.x, area.y);
     }},
    {"plugin:window|theme",
     [](const View&) -> Result<json> {
       gboolean dark = FALSE;
       // Reads GTK's prefer-dark-theme setting; anything but a set flag answers "light".
       g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
       return json(dark ? "dark" : "light");
     }},
    {"plugin:window|current_monitor",
     [](const View& v) -> Result<json> {
       // Answers null before realization, since there is no GdkWindow to locate a monitor for.
       return monitor_json(v.gdk_window != nullptr ? gdk_display_get_monitor_at_window(v.display(), v.gdk_window)
                                                   : nullptr);
     }},
    {"plugin:window|primary_monitor",
     [](const View& v) -> Result<json> { return monitor_json(gdk_display_get_primary_monitor(v.display())); }},
    {"plugin:window|available_monitors",
     [](const View& v) -> Result<json> {
       json list = json::array();
       // One entry per monitor index from 0 up to the display's count, each in monitor_json's
       // shape.
       for (int i = 0; i < gdk_display_get_n_monitors(v.display()); ++i)
         list.push_back(monitor_json(gdk_display_get_monitor(v.display(), i)));
       return list;
     }},
    {"plugin:window|cursor_position",
     [](const View& v) -> Result<json> {
       int x = 0, y = 0;
       // With no pointer device, x and y stay 0, so the answer is position 0,0 rather than an
       // error.
       if (GdkDevice* pointer = pointer_of(v.display())) gdk_device_get_position(pointer, nullptr, &x, &y);
       return v.position(x, y);
     }},
};

}  // namespace

// Every closure holds its own copy of `parts` and calls it on each invocation, so a window closed
// between calls is noticed. All these operations ignore the page's arguments.
ShellOperations gtk_window_operations(std::function<GtkWindowParts()> parts) {
  ShellOperations operations;
  for (const auto& [name, operation] : kOperations) {
    operations.add(std::string(name), [parts, operation = operation](const json&) -> Result<json> {
      const GtkWindowParts current = parts();
      // Checked before anything touches GTK, so every operation can rely on a non-null window.
      if (current.window == nullptr) return make_error("window not found");
      GtkWidget* widget = GTK_WIDGET(current.window);
      // gtk_widget_get_window is null until the widget is realized; the helpers above test for
      // that.
      return operation(View{current.window, widget, gtk_widget_get_window(widget), current.web_view, current.state,
                            gtk_widget_get_scale_factor(widget)});
    });
  }
  return operations;
}

}  // namespace veska::platform
