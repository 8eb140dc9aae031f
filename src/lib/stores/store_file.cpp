#include "lib/stores/store_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/log.h"

namespace veska {

namespace fs = std::filesystem;

namespace {

// The time as "20261218T031500Z": names that sort by when the file was found damaged.
std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Keeps the entry at `path` under a damaged-file name no entry has yet: the
// name it got, or nothing when nothing is at `path`.
Result<std::optional<fs::path>> keep_aside(const fs::path& path) {
  const std::string name = path.filename().string() + ".damaged-" + utc_stamp();
  // Files found damaged within one second each keep a name of their own.
  constexpr int kNamesToTry = 100;
  for (int attempt = 1; attempt <= kNamesToTry; ++attempt) {
    const fs::path aside = path.parent_path() / (attempt == 1 ? name : name + "-" + std::to_string(attempt));
    auto named = platform::name_entry_exclusively(path, aside);
    if (!named) {
      if (named.os_code() == ENOENT) return std::optional<fs::path>();
      return make_error(path.string() + " did not read and could not be kept as " + aside.string() + ": " +
                        named.error() + " (nothing was written)");
    }
    if (*named == platform::CreateOutcome::Created) return std::optional<fs::path>(aside);
  }
  return make_error(path.string() + " did not read and could not be kept aside: every name " +
                    (path.parent_path() / name).string() + "… is taken (nothing was written)");
}

}  // namespace

Status replace_store_file(const fs::path& path, std::string_view bytes, const Status& read) {
  // A folder in the file's place is no file to lose; writing over it fails anyway.
  if (!read && !platform::is_folder(path)) {
    auto kept = keep_aside(path);
    if (!kept) return std::move(kept).take_error();
    if (*kept) {
      platform::log_line(path.string() + " did not read (" + read.error() + "); it is kept as " + (*kept)->string() +
                         " and replaced");
    }
  }
  return platform::write_file(path, bytes);
}

}  // namespace veska
