#pragma once
// Which of the shell's own operations ("plugin:<group>|<operation>") a window's
// page may call. The application's commands are outside this set.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veska::platform {

class PermissionSet {
 public:
  PermissionSet() = default;
  explicit PermissionSet(const std::vector<std::string>& operations);

  PermissionSet& add(const PermissionSet& other);
  PermissionSet& allow(std::string operation);
  bool allows(std::string_view operation) const;
  std::size_t size() const { return allowed_.size(); }

 private:
  std::set<std::string, std::less<>> allowed_;
};

// The shell's default component sets, in order: path, event, window, web view,
// application, image, resources, menu and tray. Read-only queries, the event
// operations and the maximize toggle; nothing that creates, closes, moves or
// resizes a window, writes files, starts programs or reaches the network.
PermissionSet default_permission_set();

// The operation that starts a window drag; granted beside the default set.
inline constexpr std::string_view kStartDraggingOperation = "plugin:window|start_dragging";

}  // namespace veska::platform
