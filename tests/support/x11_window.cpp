#include "support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

}  // namespace

std::optional<X11WindowIdentity> x11_window_of(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<X11WindowIdentity> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      auto owner = cardinal_property(display, children[i], pid_atom);
      if (!owner || static_cast<pid_t>(*owner) != pid) continue;
      X11WindowIdentity identity;
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint)) {
        identity.res_name = hint.res_name ? hint.res_name : "";
        identity.res_class = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      identity.has_icon = cardinal_property(display, children[i], icon_atom).has_value();
      found = identity;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

}  // namespace veska::testing
