#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.h"  // total_memory_bytes, the memory probe
#include "platform/utf8.h"    // to_valid_utf8, for the probes' texts

namespace veska::platform {

inline constexpr const char* kProcessorIdentifierVariable = "PROCESSOR_IDENTIFIER";

// Where the probes look. The real system by default; tests point `root` at a
// fake tree holding `sys/class/power_supply`, `proc/cpuinfo` and
// `proc/self/mountinfo`, and replace the two sources that are not files.
struct ProbeSystem {
  std::filesystem::path root = "/";
  // Milliseconds since the last keyboard or mouse input, or nothing when no
  // source answers. Empty: ask the X server (XScreenSaver).
  std::function<std::optional<std::uint64_t>()> idle_ms;
  // Bytes available to the user on the file system holding a path (a mount
  // point, or a folder asked directly), or nothing when it cannot be asked.
  // Empty: statvfs.
  std::function<std::optional<std::uint64_t>(const std::string& path)> available_bytes;
  // PROCESSOR_IDENTIFIER of the host's environment, the processor's name when
  // /proc/cpuinfo gives none.
  std::optional<std::string> processor_identifier;
};

const ProbeSystem& real_system();

// Whether the machine runs on mains power. A reported line status decides; an
// unknown one counts as mains exactly when there is no system battery. A system
// that cannot be asked counts as not on mains power.
bool on_ac_power(const ProbeSystem& system = real_system());

// Milliseconds since the last user input, or nothing when no source answers.
std::optional<std::uint64_t> idle_milliseconds(const ProbeSystem& system = real_system());

// Whole seconds since the last user input; 0 when no source answers. The count
// is capped at a 32-bit millisecond count, as callers expect.
std::uint64_t idle_seconds(const ProbeSystem& system = real_system());

struct MountedDisk {
  std::string mount_point;
  std::uint64_t available_bytes = 0;
};

// The mount points of /proc/self/mountinfo in file order, escapes resolved.
std::vector<std::string> read_mount_points(const ProbeSystem& system = real_system());

// Index of the disk whose mount point leads `path` whole component by whole
// component, the longest one and the later one on a tie; nothing when none does.
std::optional<std::size_t> disk_for_path(const std::vector<std::string>& mount_points,
                                         std::string_view path);

// Bytes available on the disk holding `path`; with no disk holding it, the
// largest available space of all disks; 0 with no disks at all.
std::uint64_t disk_free_bytes(const std::filesystem::path& path, const ProbeSystem& system = real_system());

// Bytes available to the user on the disk holding `folder`, asked of the
// folder itself, so no mount table is needed; nothing when it cannot be asked.
std::optional<std::uint64_t> folder_free_bytes(const std::filesystem::path& folder,
                                               const ProbeSystem& system = real_system());

// The processor's name, never empty: /proc/cpuinfo, then the system's
// processor_identifier, then "unknown".
std::string cpu_name(const ProbeSystem& system = real_system());

}  // namespace veska::platform
