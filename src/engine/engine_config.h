#pragma once
// Where the engine routine finds or downloads its server and how long it
// waits. Built once at start-up (the host's configuration) and passed to the
// routine; tests pass their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/output_log.h"
#include "platform/runtime.h"

namespace veska {

inline constexpr const char* kEngineRelease = "b10361";
// The server program's name, as llama.cpp installs it.
inline constexpr const char* kLlamaServerName = "llama-server";
inline constexpr const char* kEngineHost = "127.0.0.1";
inline constexpr int kEnginePort = 8317;
inline constexpr const char* kEngineContextLength = "8192";
// The server's output, in the data folder; the one before as "engine.log.1".
inline constexpr const char* kEngineLogName = "engine.log";

struct EngineConfig {
  std::string archive_url = build::kLlamaArchiveUrl;
  std::string archive_sha256 = build::kLlamaArchiveSha256;
  // The most the engine's archive may unpack to: far more than any engine
  // build needs, far less than the disk it would fill.
  std::uint64_t archive_max_unpacked_bytes = std::uint64_t{2} << 30;
  // The program, relative to the "engine" folder.
  std::string program_path = build::kLlamaServerPath;
  std::string model_host = build::kModelHost;
  // VESKA_LLAMA_SERVER: a server of the user's own, used when it exists.
  std::optional<std::string> llama_server;
  // Where the server built and shipped with the app may be, in order; the
  // first that exists is used.
  std::vector<std::filesystem::path> shipped_servers;
  // The ":"-separated folders (PATH) searched for an installed llama-server.
  std::string search_path;
  // Fixed for the product; tests that run side by side use free ports.
  int port = kEnginePort;
  std::chrono::milliseconds health_interval{500};
  int health_attempts = 240;
  // Each health request on its own; a server that accepts but never answers
  // must not hold the wait forever.
  std::chrono::milliseconds health_request_timeout{5000};
  // The whole wait, pauses and requests together, by the clock.
  std::chrono::milliseconds health_wait_limit{120'000};
  platform::Clock* clock = &platform::system_clock();
  // Read from the system when absent.
  std::optional<std::uint64_t> total_memory_bytes;
  // The server's output log, before it starts afresh (the one before is kept).
  std::uint64_t engine_log_max_bytes = std::uint64_t{1} << 20;
  // Starts keeping the server's output (platform::OutputLog::start, on the
  // process's pipe drains); tests put one that fails in its place.
  std::function<std::shared_ptr<platform::OutputLog>(int fd, std::filesystem::path path, std::uint64_t max_bytes,
                                                     const std::string& heading)>
      start_output_log = [](int fd, std::filesystem::path path, std::uint64_t max_bytes, const std::string& heading) {
        return platform::OutputLog::start(fd, std::move(path), max_bytes, heading);
      };
};

// "http://127.0.0.1:<port>", the server's base URL.
std::string engine_base_url(int port);

}  // namespace veska
