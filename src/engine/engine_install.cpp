#include "engine/engine_install.h"

#include <algorithm>
#include <cctype>

#include "engine/local_engine.h"
#include "engine/engine_status.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/streamed_file.h"
#include "platform/utf8.h"

namespace veska {
namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

constexpr const char* kIntegrityError = "the inference engine archive failed its integrity check";
constexpr const char* kNoServer =
    "no llama-server found: install llama.cpp's llama-server or set VESKA_LLAMA_SERVER";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The archive is private like everything else in the data folder, and flushed
// before it is unpacked.
Status write_whole_file(const fs::path& path, std::string_view data) {
  platform::StreamedFile file(path, 0600);
  if (Status opened = file.open(); !opened) return opened;
  if (Status wrote = file.write_all(data); !wrote) return wrote;
  return file.finish();
}

}  // namespace

std::string engine_archive_missing_message(std::string_view file_name) {
  return "engine archive did not contain " + std::string(file_name);
}

std::vector<fs::path> shipped_server_places(const fs::path& executable_folder) {
  return {executable_folder / kLlamaServerName,
          (executable_folder / build::kEngineDirFromExecutable / kLlamaServerName).lexically_normal()};
}

Result<std::optional<fs::path>> find_llama_server(const LocalEngine& engine, const EngineConfig& config) {
  // Empty is as unset; text that is not UTF-8 could not be shown, and is passed over.
  if (config.llama_server && !config.llama_server->empty() && platform::is_valid_utf8(*config.llama_server)) {
    const fs::path configured(*config.llama_server);
    if (!platform::entry_exists(configured)) {
      return make_error("VESKA_LLAMA_SERVER names " + configured.string() + ", which does not exist");
    }
    if (platform::is_folder(configured)) {
      return make_error("VESKA_LLAMA_SERVER names " + configured.string() +
                        ", which is a folder, not the llama-server program");
    }
    return std::optional<fs::path>(configured);
  }
  for (const fs::path& shipped : config.shipped_servers) {
    if (platform::entry_exists(shipped) && !platform::is_folder(shipped)) return std::optional<fs::path>(shipped);
  }
  fs::path installed = engine.data_dir / "engine" / config.program_path;
  if (platform::entry_exists(installed)) return std::optional<fs::path>(installed);
  // A llama.cpp the user installed, as any other program would be found.
  return platform::find_program(kLlamaServerName, config.search_path);
}

Result<fs::path> install_engine(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config) {
  // Running a download nobody can vouch for is not an option: a build without
  // the archive's digest never downloads, and the user brings their own server.
  if (config.archive_sha256.empty() || config.archive_url.empty()) return make_error(kNoServer);
  const fs::path folder = engine.data_dir / "engine";
  const fs::path archive = engine.data_dir / "llama-engine.zip";
  set_engine_status(app, engine,
                    {.state = "downloading", .modelId = std::nullopt,
                     .detail = std::string("inference engine ") + kEngineRelease});

  http::Request request{.url = config.archive_url};
  http::with_download_limits(request);
  auto reply = http::send(request);
  if (!reply) return make_error("engine download failed: " + reply.error());
  if (reply->status >= 400 && reply->status <= 599) {
    return make_error("engine download failed: " + http::status_text(reply->status, reply->reason));
  }
  std::string digest = sha256_hex(reply->body);
  if (digest != lower(config.archive_sha256)) {
    return make_error(std::string(kIntegrityError) + " (SHA-256 " + digest + ", expected " +
                      lower(config.archive_sha256) + ")");
  }

  if (Status written = write_whole_file(archive, reply->body); !written) return std::move(written).take_error();
  reply->body = std::string();  // the archive is on disk now; free the memory early
  Status unpacked = platform::install_archive(archive, folder, config.archive_max_unpacked_bytes);
  std::error_code error;
  fs::remove(archive, error);
  if (!unpacked) return make_error("could not unpack the inference engine: " + unpacked.error());

  fs::path program = folder / config.program_path;
  if (!platform::entry_exists(program)) return make_error(engine_archive_missing_message(config.program_path));
  return program;
}

}  // namespace veska
