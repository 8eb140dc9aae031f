#pragma once
// Finding the local inference server, and installing it from its release
// archive when there is none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/engine_config.h"
#include "platform/app_handle.h"
#include "platform/digest.h"  // sha256_hex, the archive check

namespace veska {

struct EngineState;

// The configured `llama_server` (VESKA_LLAMA_SERVER) when it is set, else the
// app's own installed copy, else a `llama-server` on the configured search
// path, else nothing. A configured path that is missing or a folder is an
// error naming it: another server must not stand in for the one asked for.
Result<std::optional<std::filesystem::path>> find_llama_server(const EngineState& state, const EngineConfig& config);

// Downloads the release archive, checks its SHA-256 digest, unpacks it into
// "engine" and returns the program's path. A build without the digest refuses,
// asking for a server of the user's own.
Result<std::filesystem::path> install_engine(const platform::AppHandle& app, EngineState& state,
                                             const EngineConfig& config);

std::string engine_archive_missing_message(std::string_view file_name);

}  // namespace veska
