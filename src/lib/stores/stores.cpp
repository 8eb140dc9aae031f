/*
 * Loads and saves the settings, usage and agents stores, the memory text and the terms marker in
 * the data folder. Loads take no lock and fall back to a default record on any read error. Each
 * change takes the file's store_lock and writes through write_store or replace_store_file, which
 * first keeps aside a file that did not read. Usage is rebuilt on each load: its served-byte count
 * restarts when the UTC month changes, and the model size is measured from disk.
 */
#include "lib/stores/stores.h"

#include <cerrno>
#include <chrono>
#include <limits>

#include "lib/stores/calendar_month.h"
#include "lib/stores/json_store.h"
#include "lib/stores/models_folder_size.h"
#include "lib/stores/store_file.h"
#include "lib/stores/store_limits.h"
#include "lib/stores/store_lock.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace veska {

ContributionSettings load_settings(const std::filesystem::path& dir) {
  auto settings = read_store<ContributionSettings>(dir, store_files::kSettings);
  return settings ? *settings : ContributionSettings{};
}

Status save_settings(const std::filesystem::path& dir, const ContributionSettings& settings) {
  std::lock_guard lock(store_lock(store_files::kSettings));
  return write_store(dir, store_files::kSettings, settings);
}

Usage load_usage(const std::filesystem::path& dir, std::int64_t now_unix_seconds) {
  auto stored = read_store<Usage>(dir, store_files::kUsage);
  Usage usage = stored ? *stored : Usage{};
  const std::string current = month_text(now_unix_seconds);
  // A changed month restarts the served count but keeps the other fields of the stored record.
  if (usage.monthStart != current) {
    usage.monthStart = current;
    usage.bytesServed = 0;
  }
  // modelBytes is measured on every load, so whatever the file holds is replaced.
  usage.modelBytes = models_dir_size(dir);
  return usage;
}

namespace {
std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Usage load_usage(const std::filesystem::path& dir) { return load_usage(dir, now_unix_seconds()); }

Status add_usage_bytes(const std::filesystem::path& dir, std::uint64_t bytes, std::int64_t now_unix_seconds) {
  std::lock_guard lock(store_lock(store_files::kUsage));
  // Loading under the lock, month reset included, makes the rollover and the add one step, so two
  // concurrent adds both count.
  Usage usage = load_usage(dir, now_unix_seconds);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Saturating add: max - 10 plus 20 stays at max instead of wrapping to 9.
  usage.bytesServed = bytes > max - usage.bytesServed ? max : usage.bytesServed + bytes;
  return write_store(dir, store_files::kUsage, usage);
}

Status add_usage_bytes(const std::filesystem::path& dir, std::uint64_t bytes) {
  return add_usage_bytes(dir, bytes, now_unix_seconds());
}

AgentsFile load_agents(const std::filesystem::path& dir) {
  auto agents = read_store<AgentsFile>(dir, store_files::kAgents);
  return agents ? *agents : AgentsFile{};
}

Status save_agents(const std::filesystem::path& dir, const AgentsFile& agents) {
  std::lock_guard lock(store_lock(store_files::kAgents));
  return write_store(dir, store_files::kAgents, agents);
}

Result<std::string> read_memory(const std::filesystem::path& dir) {
  const auto path = dir / store_files::kMemory;
  auto text = platform::read_text_file(path, kMaxMemoryFileBytes);
  if (text) return text;
  // A missing memory file is empty memory; any other failure, a file over the limit included, is
  // reported instead of read as empty.
  if (text.os_code() == ENOENT) return std::string();
  return make_error(path.string() + " cannot be read: " + text.error() + " (the file is left unchanged)");
}

Status write_memory(const std::filesystem::path& dir, const std::string& content) {
  const auto path = dir / store_files::kMemory;
  // Refusing content over the read limit keeps every written file readable by read_memory.
  if (content.size() > kMaxMemoryFileBytes) {
    return make_error(path.string() + " was not written: " + std::to_string(content.size()) +
                      " bytes is more than the " + std::to_string(kMaxMemoryFileBytes) + " that can be read back");
  }
  if (!platform::is_valid_utf8(content)) return make_error(path.string() + " was not written: the text is not UTF-8");
  std::lock_guard lock(store_lock(store_files::kMemory));
  // Passing how the current file read lets replace_store_file keep aside one that did not read.
  return replace_store_file(path, content, read_outcome(platform::read_text_file(path, kMaxMemoryFileBytes)));
}

// Only the file's existence counts; its content is never read.
bool terms_accepted(const std::filesystem::path& dir) { return platform::entry_exists(dir / store_files::kTerms); }

Status accept_terms(const std::filesystem::path& dir) {
  std::lock_guard lock(store_lock(store_files::kTerms));
  // Any file already there is overwritten directly, with nothing kept aside.
  return platform::write_file(dir / store_files::kTerms, "1");
}

}  // namespace veska
