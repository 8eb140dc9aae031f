#pragma once
#include <optional>
#include <string>

namespace veska {

// What the local engine is doing, as the page sees it.
struct EngineStatus {
  std::string state = "stopped";  // "stopped", "downloading", "starting", "ready", "error"
  std::optional<std::string> modelId;
  std::optional<std::string> detail;
  std::optional<std::string> baseUrl;
};

}  // namespace veska
