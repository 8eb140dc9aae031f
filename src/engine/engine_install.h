#pragma once
// Finding the local inference server, and installing it from its release
// archive when there is none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine_config.h"
#include "platform/app_handle.h"
#include "platform/digest.h"  // sha256_hex, the archive check

namespace veska {

struct LocalEngine;

// The configured `llama_server` (VESKA_LLAMA_SERVER) when it is set, else the
// app's own copy (the one shipped with it, else one it downloaded into the
// data folder), else a `llama-server` on the configured search path, else
// nothing. A configured path that is missing or a folder is an
// error naming it: another server must not stand in for the one asked for.
Result<std::optional<std::filesystem::path>> find_llama_server(const LocalEngine& engine, const EngineConfig& config);

// Downloads the release archive, checks its SHA-256 digest, unpacks it into
// "engine" and returns the program's path. A build without the digest refuses,
// asking for a server of the user's own.
Result<std::filesystem::path> install_engine(const platform::AppHandle& app, LocalEngine& engine,
                                             const EngineConfig& config);

std::string engine_archive_missing_message(std::string_view file_name);

// Where the app's own server is, given the executable's folder: beside it (the
// build tree), then where `cmake --install` and the package put it.
std::vector<std::filesystem::path> shipped_server_places(const std::filesystem::path& executable_folder);

}  // namespace veska
