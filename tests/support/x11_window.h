#pragma once
// What the X server knows of a program's shown window: the names a desktop
// uses to tie it to its desktop entry and icon, and its place in the stack.
// For GUI tests under Xvfb.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::testing {

struct X11WindowIdentity {
  pid_t pid = 0;          // _NET_WM_PID; 0 when not set
  std::string title;      // _NET_WM_NAME, else WM_NAME
  std::string res_name;   // WM_CLASS instance
  std::string res_class;  // WM_CLASS class
  bool has_icon = false;  // _NET_WM_ICON set
};

// The mapped top-level windows on $DISPLAY, from the bottom of the stack to
// the top; empty when there is no display.
std::vector<X11WindowIdentity> x11_shown_windows();

// The mapped top-level window whose _NET_WM_PID is `pid`, on $DISPLAY;
// nullopt when there is none (or no display).
std::optional<X11WindowIdentity> x11_window_of(pid_t pid);

// Whether `pid` shows a window titled `title` within `limit`.
bool x11_window_shown(pid_t pid, std::string_view title, std::chrono::milliseconds limit);

// A plain window of the test's own, mapped on top of every other one while
// it lives.
class X11CoveringWindow {
 public:
  X11CoveringWindow();
  ~X11CoveringWindow();
  X11CoveringWindow(const X11CoveringWindow&) = delete;
  X11CoveringWindow& operator=(const X11CoveringWindow&) = delete;

  // Whether it is shown (the display opened).
  bool shown() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace veska::testing
