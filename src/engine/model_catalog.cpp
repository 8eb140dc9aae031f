/*
 * Picks a catalogue model by the computer's memory, locates its file under the data folder's
 * models directory and downloads it. A download streams the reply body into a ".part" file beside
 * the destination and publishes "downloading" statuses whenever DownloadProgress allows. Once the
 * body is written it renames the file into place. download_model wraps any failure in text naming
 * the model, its size, its source and where to put the file by hand.
 */
#include "engine/model_catalog.h"


#include <cerrno>
#include <cstdio>

#include "engine/local_engine.h"
#include "engine/engine_status.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/os_error.h"
#include "platform/streamed_file.h"

namespace veska {
namespace fs = std::filesystem;
namespace http = platform::http;

std::string model_url(const ModelSpec& model, std::string_view host) {
  return std::string(host) + std::string(model.url_path);
}

const ModelSpec& choose_model(std::uint64_t total_memory_bytes) {
  // The shift is zero only below 2^34 bytes (16 GiB): 8 GiB picks kModelCatalog[1], while exactly
  // 16 GiB picks kModelCatalog[0].
  return (total_memory_bytes >> 34) == 0 ? kModelCatalog[1] : kModelCatalog[0];
}

fs::path models_dir(const LocalEngine& engine) { return engine.data_dir / "models"; }

fs::path model_path(const LocalEngine& engine, const ModelSpec& model) {
  return models_dir(engine) / std::string(model.file_name);
}

bool is_model_cached(const LocalEngine& engine, const ModelSpec& model) {
  return platform::entry_exists(model_path(engine, model));
}

std::vector<std::string> cached_model_ids(const LocalEngine& engine) {
  std::vector<std::string> ids;
  for (const auto& model : kModelCatalog) {
    if (is_model_cached(engine, model)) ids.emplace_back(model.id);
  }
  return ids;
}

std::string progress_text(std::uint64_t pct, std::uint64_t total_bytes) {
  char size[64];
  // Decimal gigabytes with one decimal, so 5,000,000,000 bytes gives "5.0".
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(total_bytes) / 1e9);
  return std::to_string(pct) + "% of " + size + " GB";
}

std::optional<std::uint64_t> DownloadProgress::advance(std::uint64_t bytes) {
  written_ += bytes;
  // An unknown size (0) announces nothing, but the bytes are still counted.
  if (total_ == 0) return std::nullopt;
  std::uint64_t pct = written_ * 100 / total_;
  // With a total of 1000, 25 bytes give 2% and are announced; 30 bytes give 3%, below the last 2 +
  // 2, and are not.
  if (pct < last_ + 2) return std::nullopt;
  last_ = pct;
  return pct;
}

namespace {

// "model download failed: <why>. The model ... ; you can download it yourself and put it at <path>".
Error download_failure(std::string_view why, const ModelSpec& model, const std::string& url,
                       const fs::path& destination) {
  return make_error("model download failed: " + std::string(why) + ". The model " + std::string(model.id) + " (about " +
               std::string(model.size_text) + ") comes from " + url +
               "; you can download it yourself and put it at " + destination.string());
}

Status fetch_model(const platform::AppHandle& app, LocalEngine& engine, const ModelSpec& model,
                   const std::string& url, const fs::path& destination) {
  const std::string id(model.id);
  set_engine_status(app, engine, {.state = "downloading", .modelId = id, .detail = "starting download"});

  fs::path part_path = destination;
  // A destination named "x.gguf" streams into "x.part", so the final name appears only after the
  // rename below.
  part_path.replace_extension("part");
  platform::StreamedFile part(part_path);
  // on_head can only return a bool, so an open failure is kept here and returned once the stream
  // is over.
  std::optional<Error> open_error;
  std::uint64_t total = 0;
  DownloadProgress progress(0);

  http::Request request{.url = url};
  http::with_download_limits(request);
  http::StreamHandlers handlers{
      .on_head =
          [&](const http::ResponseHead& head) {
            // A refused request leaves no ".part" file behind.
            if (!http::is_success(head.status)) return false;
            total = head.content_length.value_or(0);
            // Rebuilt once the length is known; without a Content-Length the total stays 0 and no
            // percentage is ever published.
            progress = DownloadProgress(total);
            if (Status opened = part.open(); !opened) {
              open_error = std::move(opened).take_error();
              return false;
            }
            return true;
          },
      .on_body =
          [&](std::string_view piece) -> Status {
            if (Status wrote = part.write_all(piece); !wrote) return wrote;
            if (auto pct = progress.advance(piece.size())) {
              set_engine_status(app, engine,
                                {.state = "downloading", .modelId = id, .detail = progress_text(*pct, total)});
            }
            return ok_status();
          },
  };
  auto head = http::stream(request, handlers);
  // Transport errors are reported first, then a ".part" open failure, then a refused status, which
  // on_head stopped by returning false.
  if (!head) return std::move(head).take_error();
  if (open_error) return std::move(*open_error);
  if (!http::is_success(head->status)) return make_error(http::status_text(head->status, head->reason));
  // A successful reply with an empty body never reached on_head's open.
  if (!part.is_open()) {
    if (Status opened = part.open(); !opened) return opened;
  }
  // The part file is finished before it takes its final name.
  if (Status finished = part.finish(); !finished) return finished;
  if (::rename(part_path.c_str(), destination.c_str()) != 0) return platform::os_error(errno);
  return ok_status();
}

}  // namespace

Status download_model(const platform::AppHandle& app, LocalEngine& engine, const ModelSpec& model,
                      const std::string& url, const fs::path& destination) {
  Status fetched = fetch_model(app, engine, model, url, destination);
  // Only failures are rewrapped; the inner reason becomes the `why` in download_failure's text.
  if (!fetched) return download_failure(fetched.error(), model, url, destination);
  return fetched;
}

}  // namespace veska
