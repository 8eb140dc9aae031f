#pragma once
// What the X server knows of a program's shown window: the names a desktop
// uses to tie it to its desktop entry and icon. For GUI tests under Xvfb.
#include <sys/types.h>

#include <optional>
#include <string>

namespace veska::testing {

struct X11WindowIdentity {
  std::string res_name;   // WM_CLASS instance
  std::string res_class;  // WM_CLASS class
  bool has_icon = false;  // _NET_WM_ICON set
};

// The mapped top-level window whose _NET_WM_PID is `pid`, on $DISPLAY;
// nullopt when there is none (or no display).
std::optional<X11WindowIdentity> x11_window_of(pid_t pid);

}  // namespace veska::testing
