/*
 * Holds the full operation names a page may call, and builds the default set from short names
 * grouped by component. group turns a component and its short names into
 * "plugin:<component>|<name>" entries. default_permission_set merges nine such groups into one
 * set, where a repeated name counts once.
 */
#include "platform/shell_permissions.h"

namespace veska::platform {

// Duplicates in the list collapse into one entry.
PermissionSet::PermissionSet(const std::vector<std::string>& operations)
    : allowed_(operations.begin(), operations.end()) {}

PermissionSet& PermissionSet::add(const PermissionSet& other) {
  allowed_.insert(other.allowed_.begin(), other.allowed_.end());
  return *this;
}

// Allowing a name already present changes nothing; size counts only distinct names.
PermissionSet& PermissionSet::allow(std::string operation) {
  allowed_.insert(std::move(operation));
  return *this;
}

// The transparent comparator lets a string_view be looked up without building a std::string.
bool PermissionSet::allows(std::string_view operation) const { return allowed_.contains(operation); }

namespace {

PermissionSet group(std::string_view name, std::initializer_list<const char*> operations) {
  std::vector<std::string> full;
  // For name "path" and op "join" this yields "plugin:path|join".
  for (const char* op : operations) full.push_back("plugin:" + std::string(name) + "|" + op);
  return PermissionSet(full);
}

}  // namespace

PermissionSet default_permission_set() {
  PermissionSet set;
  set.add(group("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                         "basename", "is_absolute"}));
  set.add(group("event", {"listen", "unlisten", "emit", "emit_to"}));
  // Window queries plus internal_toggle_maximize; start_dragging is not among them and is granted
  // apart as kStartDraggingOperation.
  set.add(group("window",
                {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                 "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                 "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                 "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                 "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                 "internal_toggle_maximize"}));
  // Being allowed here does not make an operation answerable: it must also be present in the
  // ShellOperations table.
  set.add(group("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
  set.add(group("app", {"version", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
                        "register_listener", "remove_listener"}));
  set.add(group("image", {"new", "from_bytes", "from_path", "rgba", "size"}));
  set.add(group("resources", {"close"}));
  set.add(group("menu", {"create_default", "append", "prepend", "insert", "remove", "remove_at", "items",
                         "popup", "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked",
                         "set_icon", "set_accelerator", "set_as_app_menu", "set_as_window_menu",
                         "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}));
  set.add(group("tray", {"get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
                         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
  return set;
}

}  // namespace veska::platform
