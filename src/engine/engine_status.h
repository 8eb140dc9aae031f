#pragma once
#include <optional>
#include <string>

#include "platform/app_handle.h"

namespace veska {

struct LocalEngine;

// What the local engine is doing, as the page sees it.
struct EngineStatus {
  std::string state = "stopped";  // "stopped", "downloading", "starting", "ready", "error"
  std::optional<std::string> modelId;
  std::optional<std::string> detail;
  // With "starting": true once the server has missed its wait and may be
  // hung; a start then ends it and launches another.
  std::optional<bool> overdue;
  std::optional<std::string> baseUrl;
  // With "ready": the key the server was started with, which every request
  // but its health check must carry (Authorization: Bearer). Made afresh at
  // each launch and known only to the host and its page.
  std::optional<std::string> apiKey;

  bool operator==(const EngineStatus&) const = default;
};

// Compact JSON, members in order, absent ones left out.
std::string engine_status_json(const EngineStatus& status);

// A copy of the current status.
EngineStatus read_engine_status(LocalEngine& engine);

// Replaces the current status and announces it with "engine-status".
void set_engine_status(const platform::AppHandle& app, LocalEngine& engine, EngineStatus status);

}  // namespace veska
