#include "support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/process_probe.h"

namespace veska::testing {

namespace {

// The first CARDINAL of a property; nullopt when it is not set.
std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (data && count > 0 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

// A text property of `type`; empty when it is not set.
std::string text_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) != Success) {
    return "";
  }
  std::string text;
  if (data && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

X11WindowIdentity identity_of(Display* display, Window window) {
  X11WindowIdentity identity;
  if (auto pid = cardinal_property(display, window, XInternAtom(display, "_NET_WM_PID", False)))
    identity.pid = static_cast<pid_t>(*pid);
  identity.title = text_property(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                                 XInternAtom(display, "UTF8_STRING", False));
  if (identity.title.empty()) identity.title = text_property(display, window, XA_WM_NAME, XA_STRING);
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    identity.res_name = hint.res_name ? hint.res_name : "";
    identity.res_class = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  identity.has_icon = cardinal_property(display, window, XInternAtom(display, "_NET_WM_ICON", False)).has_value();
  return identity;
}

// One connection for the test process's whole run. The X server starts
// afresh whenever its last client leaves, and a program connecting in that
// moment cannot open the display; this client never leaves.
Display* test_display() {
  static Display* display = [] {
    Display* opened = XOpenDisplay(nullptr);
    // A window may go between the listing and the look at it; Xlib's own
    // handler would end the test for that.
    if (opened) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return opened;
  }();
  return display;
}

}  // namespace

std::vector<X11WindowIdentity> x11_shown_windows() {
  std::vector<X11WindowIdentity> shown;
  Display* display = test_display();
  if (!display) return shown;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // The root's children come in stacking order, the lowest first.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      shown.push_back(identity_of(display, children[i]));
    }
    if (children) XFree(children);
  }
  return shown;
}

std::optional<X11WindowIdentity> x11_window_of(pid_t pid) {
  for (auto& window : x11_shown_windows())
    if (window.pid == pid) return window;
  return std::nullopt;
}

X11CoveringWindow::X11CoveringWindow() {
  (void)test_display();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  display_ = display;
  const int screen = DefaultScreen(display);
  window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                                DisplayHeight(display, screen), 0, BlackPixel(display, screen),
                                WhitePixel(display, screen));
  XStoreName(display, window_, "covering window");
  XMapRaised(display, window_);
  XSync(display, False);
}

X11CoveringWindow::~X11CoveringWindow() {
  if (!display_) return;
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

bool x11_window_shown(pid_t pid, std::string_view title, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        const auto window = x11_window_of(pid);
        return window && window->title == title;
      },
      limit);
}

}  // namespace veska::testing
