// The stores that hold credentials: each secret member is sealed in the file
// and opened on reading; a plain value written before is read as it is.
#include "lib/stores/json_store.h"
#include "lib/stores/stores.h"
#include "platform/protect.h"

namespace veska {
namespace {

Status seal(std::string& value) {
  if (value.empty()) return ok_status();
  auto sealed = platform::protect_text(value);
  if (!sealed) return std::move(sealed).take_error();
  value = std::move(sealed).value();
  return ok_status();
}

Status seal(std::optional<std::string>& value) { return value ? seal(*value) : ok_status(); }

Status open(std::string& value) {
  auto plain = platform::unprotect_text(value);
  if (!plain) return std::move(plain).take_error();
  value = std::move(plain).value();
  return ok_status();
}

Status open(std::optional<std::string>& value) { return value ? open(*value) : ok_status(); }

}  // namespace

std::vector<ProviderAccount> load_provider_accounts(const std::filesystem::path& dir) {
  auto accounts = read_store<std::vector<ProviderAccount>>(dir, store_files::kProviders);
  if (!accounts) return {};
  for (auto& account : *accounts) {
    // A secret that cannot be opened makes the file unreadable, like any bad file.
    if (!open(account.apiKey) || !open(account.token)) return {};
  }
  return *accounts;
}

Status save_provider_accounts(const std::filesystem::path& dir, const std::vector<ProviderAccount>& accounts) {
  auto sealed = accounts;
  for (auto& account : sealed) {
    if (auto status = seal(account.apiKey); !status) return status;
    if (auto status = seal(account.token); !status) return status;
  }
  return write_store(dir, store_files::kProviders, sealed);
}

std::optional<Org> load_org(const std::filesystem::path& dir) {
  auto org = read_store<Org>(dir, store_files::kOrg);
  if (!org || !open(org->joinCode)) return std::nullopt;
  return *org;
}

Status save_org(const std::filesystem::path& dir, const Org& org) {
  Org sealed = org;
  if (auto status = seal(sealed.joinCode); !status) return status;
  return write_store(dir, store_files::kOrg, sealed);
}

Status clear_org(const std::filesystem::path& dir) { return platform::remove_file_if_exists(dir / store_files::kOrg); }

TelegramConfig load_telegram_config(const std::filesystem::path& dir) {
  auto config = read_store<TelegramConfig>(dir, store_files::kTelegram);
  if (!config || !open(config->botToken)) return TelegramConfig{};
  return *config;
}

Status save_telegram_config(const std::filesystem::path& dir, const TelegramConfig& config) {
  TelegramConfig sealed = config;
  if (auto status = seal(sealed.botToken); !status) return status;
  return write_store(dir, store_files::kTelegram, sealed);
}

Status update_telegram_config(const std::filesystem::path& dir, const std::optional<std::string>& bot_token,
                              std::optional<bool> enabled, std::optional<std::int64_t> bound_chat_id) {
  TelegramConfig config = load_telegram_config(dir);
  if (bot_token) {
    if (*bot_token != config.botToken) config.boundChatId.reset();
    config.botToken = *bot_token;
  }
  if (enabled) config.enabled = *enabled;
  if (bound_chat_id) config.boundChatId = bound_chat_id;
  return save_telegram_config(dir, config);
}

Status clear_telegram_config(const std::filesystem::path& dir) {
  return platform::remove_file_if_exists(dir / store_files::kTelegram);
}

}  // namespace veska
