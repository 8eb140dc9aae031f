// The stores that hold credentials: each secret member is sealed in the file
// and opened on reading; a plain value written before is read as it is. A file
// holding a sealed value that this user's key cannot open is reported and
// never replaced: the right key (another start's, the Secret Service's) may
// still open it.
#include "lib/stores/json_store.h"
#include "lib/stores/store_limits.h"
#include "lib/stores/store_lock.h"
#include "lib/stores/stores.h"
#include "platform/protect.h"
#include "platform/utf8.h"

namespace veska {
namespace {

Status seal(platform::StoreKey& key, std::string& value) {
  if (value.empty()) return ok_status();
  auto sealed = key.protect(value);
  if (!sealed) return std::move(sealed).take_error();
  value = std::move(sealed).value();
  return ok_status();
}

Status seal(platform::StoreKey& key, std::optional<std::string>& value) {
  return value ? seal(key, *value) : ok_status();
}

Status open(platform::StoreKey& key, std::string& value) {
  auto plain = key.unprotect(value);
  if (!plain) return std::move(plain).take_error();
  value = std::move(plain).value();
  return ok_status();
}

Status open(platform::StoreKey& key, std::optional<std::string>& value) {
  return value ? open(key, *value) : ok_status();
}

// Fails when the store file `name` holding `text` has a sealed value that
// does not open.
Status check_file_values(platform::StoreKey& key, std::string_view name, std::string_view text) {
  auto checked = key.check_values(text);
  if (!checked) return make_error(std::string(name) + ": " + checked.error() + " (the file is left unchanged)");
  return ok_status();
}

// Fails when the file holds a sealed value that does not open; a missing or
// unreadable file has nothing to lose.
Status check_sealed_values(platform::StoreKey& key, const std::filesystem::path& dir, std::string_view name) {
  auto text = platform::read_file(dir / name, kMaxStoreFileBytes);
  return text ? check_file_values(key, name, *text) : ok_status();
}

// The record of a credential store, read once: nullopt when the file is
// missing or bad (the caller's default), an error when it holds a sealed value
// that does not open.
template <class T>
Result<std::optional<T>> read_sealed_store(platform::StoreKey& key, const std::filesystem::path& dir,
                                           std::string_view name) {
  auto text = platform::read_file(dir / name, kMaxStoreFileBytes);
  if (!text) return std::optional<T>();
  if (auto checked = check_file_values(key, name, *text); !checked) return std::move(checked).take_error();
  if (!platform::is_valid_utf8(*text)) return std::optional<T>();
  auto record = read_record_text<T>(*text);
  if (!record) return std::optional<T>();
  return std::optional<T>(std::move(record).value());
}

// The caller holds the store's lock, from the check to the write.
template <class T>
Status write_sealed_store(platform::StoreKey& key, const std::filesystem::path& dir, std::string_view name,
                          const T& sealed) {
  if (auto checked = check_sealed_values(key, dir, name); !checked) return checked;
  return write_store(dir, name, sealed);
}

// telegram_set_config's write, under the store's lock held by the caller.
Status write_telegram_config(platform::StoreKey& key, const std::filesystem::path& dir, const TelegramConfig& config) {
  TelegramConfig sealed = config;
  if (auto status = seal(key, sealed.botToken); !status) return status;
  return write_sealed_store(key, dir, store_files::kTelegram, sealed);
}

}  // namespace

Result<std::vector<ProviderAccount>> load_provider_accounts(const std::filesystem::path& dir, platform::StoreKey& key) {
  auto read = read_sealed_store<std::vector<ProviderAccount>>(key, dir, store_files::kProviders);
  if (!read) return std::move(read).take_error();
  if (!*read) return std::vector<ProviderAccount>{};
  auto accounts = std::move(**read);
  for (auto& account : accounts) {
    // A damaged secret makes the file unreadable, like any bad file.
    if (!open(key, account.apiKey) || !open(key, account.token)) return std::vector<ProviderAccount>{};
  }
  return accounts;
}

Status save_provider_accounts(const std::filesystem::path& dir, platform::StoreKey& key,
                              const std::vector<ProviderAccount>& accounts) {
  auto sealed = accounts;
  for (auto& account : sealed) {
    if (auto status = seal(key, account.apiKey); !status) return status;
    if (auto status = seal(key, account.token); !status) return status;
  }
  std::lock_guard lock(store_lock(store_files::kProviders));
  return write_sealed_store(key, dir, store_files::kProviders, sealed);
}

Result<std::optional<Org>> load_org(const std::filesystem::path& dir, platform::StoreKey& key) {
  auto org = read_sealed_store<Org>(key, dir, store_files::kOrg);
  if (!org) return std::move(org).take_error();
  if (!*org || !open(key, (*org)->joinCode)) return std::optional<Org>();
  return std::move(org).value();
}

Status save_org(const std::filesystem::path& dir, platform::StoreKey& key, const Org& org) {
  Org sealed = org;
  if (auto status = seal(key, sealed.joinCode); !status) return status;
  std::lock_guard lock(store_lock(store_files::kOrg));
  return write_sealed_store(key, dir, store_files::kOrg, sealed);
}

Status clear_org(const std::filesystem::path& dir) {
  std::lock_guard lock(store_lock(store_files::kOrg));
  return platform::remove_file_if_exists(dir / store_files::kOrg);
}

Result<TelegramConfig> load_telegram_config(const std::filesystem::path& dir, platform::StoreKey& key) {
  auto config = read_sealed_store<TelegramConfig>(key, dir, store_files::kTelegram);
  if (!config) return std::move(config).take_error();
  if (!*config || !open(key, (*config)->botToken)) return TelegramConfig{};
  return std::move(**config);
}

Status save_telegram_config(const std::filesystem::path& dir, platform::StoreKey& key, const TelegramConfig& config) {
  std::lock_guard lock(store_lock(store_files::kTelegram));
  return write_telegram_config(key, dir, config);
}

Status update_telegram_config(const std::filesystem::path& dir, platform::StoreKey& key,
                              const std::optional<std::string>& bot_token, std::optional<bool> enabled,
                              std::optional<std::int64_t> bound_chat_id) {
  std::lock_guard lock(store_lock(store_files::kTelegram));
  auto loaded = load_telegram_config(dir, key);
  if (!loaded) return std::move(loaded).take_error();
  TelegramConfig config = std::move(loaded).value();
  if (bot_token) {
    if (*bot_token != config.botToken) config.boundChatId.reset();
    config.botToken = *bot_token;
  }
  if (enabled) config.enabled = *enabled;
  if (bound_chat_id) config.boundChatId = bound_chat_id;
  return write_telegram_config(key, dir, config);
}

Status clear_telegram_config(const std::filesystem::path& dir) {
  std::lock_guard lock(store_lock(store_files::kTelegram));
  return platform::remove_file_if_exists(dir / store_files::kTelegram);
}

}  // namespace veska
