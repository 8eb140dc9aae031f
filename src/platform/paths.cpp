#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace veska::platform {

namespace {

std::optional<std::filesystem::path> absolute_from(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier, const EnvLookup& env) {
  if (auto base = absolute_from(env("XDG_DATA_HOME"))) return *base / std::string(identifier);
  if (auto home = absolute_from(env("HOME"))) return *home / ".local" / "share" / std::string(identifier);
  return make_error("neither XDG_DATA_HOME nor HOME names an absolute folder");
}

Status make_private_dirs(const std::filesystem::path& dir) {
  // Walk down from the root so every folder we create gets 0700, not just the last.
  std::filesystem::path current;
  std::vector<std::filesystem::path> parts(dir.begin(), dir.end());
  for (const auto& part : parts) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the folder is ours, so set them exactly.
      if (::chmod(current.c_str(), 0700) != 0) return os_error(errno);
      continue;
    }
    const int error = errno;
    if (error != EEXIST) return os_error(error);
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) return os_error(errno);
    if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  }
  // A folder found in place (made by a copy, another tool, an older start)
  // may be open to others; set only when it differs, so one already private
  // needs no right to change it.
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return os_error(errno);
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return os_error(errno);
  return ok_status();
}

Status check_writable_folder(const std::filesystem::path& dir) {
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return os_error(errno);
  return ok_status();
}

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace veska::platform
