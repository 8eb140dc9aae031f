#pragma once
// The per-user application-data folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"
#include "platform/os_error.h"

namespace veska::platform {

// `$XDG_DATA_HOME/<identifier>`, or `$HOME/.local/share/<identifier>` when
// XDG_DATA_HOME is unset, empty or relative (relative values are ignored as the
// XDG base-directory rules ask). Fails when neither gives an absolute folder.
// Start-up reads it once, into the host's configuration.
Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier, const EnvLookup& env);

// Creates `dir` and every missing parent with mode 0700. An existing `dir`
// keeps its content but gets mode 0700 all the same: what it holds is the
// user's alone, whoever made it first. Existing parents are left as they are.
// The error text is the OS error ("Not a directory (os error 20)").
Status make_private_dirs(const std::filesystem::path& dir);

// Whether this process may create, replace and remove files in `dir`; the OS
// error when it may not ("Read-only file system (os error 30)").
Status check_writable_folder(const std::filesystem::path& dir);

// The folder of this process's executable, as it was started (a link to it
// gives the link's folder); none when the system does not say.
std::optional<std::filesystem::path> executable_folder();

}  // namespace veska::platform
