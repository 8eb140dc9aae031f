/*
 * Reads machine state for probes: the power source, the user's idle time, free disk space and the
 * CPU name. Every query goes through a ProbeSystem. Its root prefixes the /sys and /proc paths,
 * and its optional idle_ms, available_bytes and processor_identifier stand in for the live
 * queries. real_system supplies the default one. Free space comes from parsing mount points out of
 * mountinfo, picking the longest one that leads the resolved path, and asking statvfs for it. The
 * helpers in the anonymous namespace trim and unescape the text those files hold.
 */
#include "platform/probes.h"

#include <sys/statvfs.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/c_handle.h"

namespace veska::platform {

namespace fs = std::filesystem;

namespace {

// Reads the whole file. A failure while reading, not only while opening, gives nothing.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// NUL counts as space along with the usual whitespace, so padded values trim down to their text.
bool is_trimmed_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

std::string trim(std::string_view text) {
  auto begin = text.begin();
  auto end = text.end();
  while (begin != end && is_trimmed_space(*begin)) ++begin;
  while (end != begin && is_trimmed_space(*(end - 1))) --end;
  return std::string(begin, end);
}

// The first line of a sysfs attribute, trimmed; nothing when unreadable.
std::optional<std::string> read_attribute(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  // Everything from the first newline on is dropped; when there is none, find gives npos and the
  // whole text is kept.
  return trim(text->substr(0, text->find('\n')));
}

std::optional<std::uint64_t> statvfs_available(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // The space left to unprivileged users (f_bavail), counted in fragment-size units.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::uint64_t> xscreensaver_idle_ms() {
  // Each call uses a connection of its own; the lock keeps callers on several
  // threads out of Xlib's process-wide extension bookkeeping at the same time.
  static std::mutex xlib_mutex;
  std::lock_guard lock(xlib_mutex);
  // XOpenDisplay(nullptr) uses $DISPLAY. Without an X server or the screensaver extension, the
  // idle time is unknown.
  Owned<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  Owned<XScreenSaverInfo, XFree> info(XScreenSaverAllocInfo());
  if (!info) return std::nullopt;
  if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) return std::nullopt;
  return static_cast<std::uint64_t>(info->idle);
}

// Resolves the octal escapes (\040 and the like) that mountinfo uses for
// space, tab, newline and backslash in paths.
std::string unescape_mount_path(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
    // Three octal digits must follow the backslash, e.g. \040 gives 4*8+0 = 32, a space; anything
    // else is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Whether `mount_point` leads `path` whole component by whole component.
bool leads(std::string_view mount_point, std::string_view path) {
  while (mount_point.size() > 1 && mount_point.back() == '/') mount_point.remove_suffix(1);
  if (mount_point.empty()) return false;
  if (mount_point == "/") return path.starts_with('/');
  if (!path.starts_with(mount_point)) return false;
  // The match must end at a slash or at the path's end, so /mnt leads /mnt/data but not /mnt2.
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

const ProbeSystem& real_system() {
  static const ProbeSystem system;
  return system;
}

bool on_ac_power(const ProbeSystem& system) {
  std::error_code error;
  // Without a readable power_supply folder, the answer is false.
  fs::directory_iterator entries(system.root / "sys/class/power_supply", error);
  if (error) return false;

  bool line_online = false;
  bool line_offline = false;
  bool system_battery = false;
  for (const auto& entry : entries) {
    const fs::path dir = entry.path();
    // Batteries of a mouse or a keyboard say scope "Device"; they do not power the machine.
    if (read_attribute(dir / "scope") == "Device") continue;
    auto type = read_attribute(dir / "type");
    if (!type) continue;
    if (*type == "Battery") {
      // A missing present attribute counts as present; only "0" rules the battery out.
      if (read_attribute(dir / "present") != "0") system_battery = true;
    } else if (*type == "Mains" || *type == "USB" || *type == "Wireless") {
      auto online = read_attribute(dir / "online");
      if (online == "1") line_online = true;
      if (online == "0") line_offline = true;
    }
  }
  // An online line wins over an offline one. With no line reported, the answer is true unless a
  // present system battery was seen, e.g. a desktop with no supplies listed gives true.
  if (line_online) return true;
  if (line_offline) return false;
  return !system_battery;
}

std::optional<std::uint64_t> idle_milliseconds(const ProbeSystem& system) {
  return system.idle_ms ? system.idle_ms() : xscreensaver_idle_ms();
}

std::uint64_t idle_seconds(const ProbeSystem& system) {
  auto idle = idle_milliseconds(system);
  if (!idle) return 0;
  // Clamped to the 32-bit maximum before dividing, so the result is at most 4294967 seconds.
  return std::min<std::uint64_t>(*idle, std::numeric_limits<std::uint32_t>::max()) / 1000;
}

std::vector<std::string> read_mount_points(const ProbeSystem& system) {
  std::vector<std::string> mount_points;
  auto text = read_small_file(system.root / "proc/self/mountinfo");
  if (!text) return mount_points;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string field;
    // Only the fifth field is kept; a line shorter than five fields adds nothing.
    for (int i = 0; i < 5 && fields >> field; ++i) {
      if (i == 4) mount_points.push_back(unescape_mount_path(field));
    }
  }
  return mount_points;
}

std::optional<std::size_t> disk_for_path(const std::vector<std::string>& mount_points, std::string_view path) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < mount_points.size(); ++i) {
    if (!leads(mount_points[i], path)) continue;
    // Ties go to the later entry: a later mount covers an earlier one at the same place.
    if (!chosen || mount_points[i].size() >= mount_points[*chosen].size()) chosen = i;
  }
  return chosen;
}

std::uint64_t disk_free_bytes(const fs::path& path, const ProbeSystem& system) {
  auto mount_points = read_mount_points(system);
  auto available = [&](const std::string& mount_point) { return folder_free_bytes(mount_point, system); };

  std::error_code error;
  // weakly_canonical resolves links in the part that exists; on error the path is only normalized
  // lexically.
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) resolved = path.lexically_normal();
  const std::string wanted = resolved.string();

  // Only disks whose space can be read count; ask lazily so that one unrelated
  // mount that hangs is never touched.
  std::vector<std::string> candidates = mount_points;
  // A mount whose space cannot be read is dropped and the search runs again, falling back to the
  // next-longest leading mount.
  while (auto index = disk_for_path(candidates, wanted)) {
    if (auto bytes = available(candidates[*index])) return *bytes;
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*index));
  }
  // When no leading mount can be read, the largest free space among all readable mounts is
  // returned, or zero if none can be read.
  std::uint64_t largest = 0;
  for (const auto& mount_point : mount_points) {
    if (auto bytes = available(mount_point)) largest = std::max(largest, *bytes);
  }
  return largest;
}

std::optional<std::uint64_t> folder_free_bytes(const fs::path& folder, const ProbeSystem& system) {
  return system.available_bytes ? system.available_bytes(folder.string()) : statvfs_available(folder.string());
}

std::string cpu_name(const ProbeSystem& system) {
  if (auto text = read_small_file(system.root / "proc/cpuinfo")) {
    // x86 names the model; many ARM kernels name only the board or the core.
    static constexpr std::array<std::string_view, 4> kKeys = {"model name", "Hardware", "Processor", "cpu model"};
    // Keys are tried in this order over the whole text, so a model name anywhere beats a Hardware
    // line that comes before it.
    for (auto key : kKeys) {
      std::istringstream lines(*text);
      std::string line;
      while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos || trim(std::string_view(line).substr(0, colon)) != key) continue;
        auto value = trim(to_valid_utf8(std::string_view(line).substr(colon + 1)));
        if (!value.empty()) return value;
      }
    }
  }
  if (system.processor_identifier) {
    std::string_view raw(*system.processor_identifier);
    // Used only after every cpuinfo key fails, and only if the identifier is already valid UTF-8.
    if (to_valid_utf8(raw) == raw) {
      auto value = trim(raw);
      if (!value.empty()) return value;
    }
  }
  // Returned when neither source gives a non-blank name.
  return "unknown";
}

}  // namespace veska::platform
