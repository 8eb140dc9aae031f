#pragma once
// Finding the local inference server, and installing it from its release
// archive when there is none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_config.h"
#include "lib/result.h"
#include "platform/app_handle.h"

namespace veska {

struct AppState;

// `VESKA_LLAMA_SERVER` when it names something that exists, else the app's own
// installed copy, else a `llama-server` on PATH, else nothing.
std::optional<std::filesystem::path> find_llama_server(const AppState& state, const EngineConfig& config);

// Downloads the release archive, checks its SHA-256 digest, unpacks it into
// "engine" and returns the program's path. A build without the digest refuses,
// asking for a server of the user's own.
Result<std::filesystem::path> install_engine(const platform::AppHandle& app, const AppState& state,
                                             const EngineConfig& config);

std::string engine_archive_missing_message(std::string_view file_name);

// Lower-case hex SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

}  // namespace veska
