#pragma once
// Where the engine routine downloads from and how long it waits. The product
// runs with the defaults; a test registers its own copy in the state registry.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "build_settings.h"
#include "platform/app_handle.h"
#include "platform/runtime.h"

namespace veska {

inline constexpr const char* kEngineRelease = "b10361";
// The server program's name, as llama.cpp installs it.
inline constexpr const char* kLlamaServerName = "llama-server";
inline constexpr const char* kEngineHost = "127.0.0.1";
inline constexpr int kEnginePort = 8317;
inline constexpr const char* kEngineContextLength = "8192";

struct EngineConfig {
  std::string archive_url = build::kLlamaArchiveUrl;
  std::string archive_sha256 = build::kLlamaArchiveSha256;
  // The program, relative to the "engine" folder.
  std::string program_path = build::kLlamaServerPath;
  std::string model_host = build::kModelHost;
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
};

// "http://127.0.0.1:<port>", the server's base URL.
std::string engine_base_url(int port);

// The registered configuration, or the product's defaults.
const EngineConfig& engine_config(const platform::AppHandle& app);

}  // namespace veska
