#pragma once
// The fixed catalogue of models the engine serves, the choice by memory and
// the streamed download of a model file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/app_handle.h"

namespace veska {

struct LocalEngine;

struct ModelSpec {
  std::string_view id;
  std::string_view url_path;  // on the model hosting site
  std::string_view file_name;
  std::uint64_t min_ram_bytes;
  // The file's size, roughly, for a user who fetches it by hand.
  std::string_view size_text;
};

inline constexpr std::array<ModelSpec, 2> kModelCatalog{{
    {"qwen3-8b-q4", "/Qwen/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf", "Qwen3-8B-Q4_K_M.gguf",
     17179869184ULL, "5.0 GB"},
    {"qwen3-4b-q4", "/Qwen/Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 8589934592ULL, "2.5 GB"},
}};

// The model's download URL on the hosting site `host` ("https://" and a host).
std::string model_url(const ModelSpec& model, std::string_view host);

// Below 16 GiB the small model, otherwise the large one; nobody is refused.
const ModelSpec& choose_model(std::uint64_t total_memory_bytes);

std::filesystem::path models_dir(const LocalEngine& engine);
std::filesystem::path model_path(const LocalEngine& engine, const ModelSpec& model);
bool is_model_cached(const LocalEngine& engine, const ModelSpec& model);
// Ids of the models present, in catalogue order.
std::vector<std::string> cached_model_ids(const LocalEngine& engine);

// "42% of 5.0 GB": the whole percentage and the file's full size.
std::string progress_text(std::uint64_t pct, std::uint64_t total_bytes);

// Which percentages a download announces: whenever the whole percentage has
// grown by at least 2 since the last one announced. Nothing without a size.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::uint64_t total) : total_(total) {}
  // Counts `bytes` more; the percentage to announce, if any.
  std::optional<std::uint64_t> advance(std::uint64_t bytes);

 private:
  std::uint64_t total_;
  std::uint64_t written_ = 0;
  std::uint64_t last_ = 0;
};

// Streams `url` into the ".part" file beside `destination`, publishing progress
// every 2 percent, and renames it into place when complete. A failure says
// why, which model it was, its size, where it comes from and where a user may
// put the file by hand.
Status download_model(const platform::AppHandle& app, LocalEngine& engine, const ModelSpec& model,
                      const std::string& url, const std::filesystem::path& destination);

}  // namespace veska
