#pragma once
// The application-data stores: settings, usage, provider accounts, agents,
// organisation, Telegram, memory and terms. A missing or bad file reads as the
// store's default and stays untouched until a write, which keeps a bad file
// aside before it replaces the whole file (replace_store_file); writes fail
// with the system's error text. Credentials (provider keys and tokens, the bot
// token, the join code) are sealed inside their files and handled in plain
// everywhere else. A file holding a sealed value that this user's key cannot
// open is the one exception: reading it and writing over it fail, naming the
// file and the key store, and the file stays as it is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lib/records/user_records.h"
#include "platform/protect.h"

namespace veska {

namespace store_files {
inline constexpr std::string_view kSettings = "settings.json";
inline constexpr std::string_view kUsage = "usage.json";
inline constexpr std::string_view kProviders = "providers.json";
inline constexpr std::string_view kAgents = "agents.json";
inline constexpr std::string_view kOrg = "org.json";
inline constexpr std::string_view kTelegram = "telegram.json";
inline constexpr std::string_view kMemory = "memory.md";
inline constexpr std::string_view kTerms = "terms-accepted";
inline constexpr std::string_view kModels = "models";
}  // namespace store_files

ContributionSettings load_settings(const std::filesystem::path& dir);
Status save_settings(const std::filesystem::path& dir, const ContributionSettings& settings);

// usage.json after the month rule (a stored month other than the current one
// reads as the current month with nothing served), with modelBytes measured now.
Usage load_usage(const std::filesystem::path& dir, std::int64_t now_unix_seconds);
Usage load_usage(const std::filesystem::path& dir);
// Adds to bytesServed (saturating) and writes usage.json, even for 0.
Status add_usage_bytes(const std::filesystem::path& dir, std::uint64_t bytes, std::int64_t now_unix_seconds);
Status add_usage_bytes(const std::filesystem::path& dir, std::uint64_t bytes);

// The stores holding credentials seal and open them with `key`.
Result<std::vector<ProviderAccount>> load_provider_accounts(const std::filesystem::path& dir, platform::StoreKey& key);
Status save_provider_accounts(const std::filesystem::path& dir, platform::StoreKey& key,
                              const std::vector<ProviderAccount>& accounts);

AgentsFile load_agents(const std::filesystem::path& dir);
Status save_agents(const std::filesystem::path& dir, const AgentsFile& agents);

Result<std::optional<Org>> load_org(const std::filesystem::path& dir, platform::StoreKey& key);
Status save_org(const std::filesystem::path& dir, platform::StoreKey& key, const Org& org);
Status clear_org(const std::filesystem::path& dir);

Result<TelegramConfig> load_telegram_config(const std::filesystem::path& dir, platform::StoreKey& key);
Status save_telegram_config(const std::filesystem::path& dir, platform::StoreKey& key, const TelegramConfig& config);
// The update of telegram_set_config: a changed token clears the bound chat
// before a given chat id is stored; absent arguments change nothing.
Status update_telegram_config(const std::filesystem::path& dir, platform::StoreKey& key,
                              const std::optional<std::string>& bot_token, std::optional<bool> enabled,
                              std::optional<std::int64_t> bound_chat_id);
Status clear_telegram_config(const std::filesystem::path& dir);

// The memory as stored, the empty text when there is none; an error naming
// the file when it is there but cannot be read (larger than
// kMaxMemoryFileBytes, not UTF-8, not a file): the page adds a fact by
// writing back what it read, which would wipe a memory read as empty.
Result<std::string> read_memory(const std::filesystem::path& dir);
// Refuses, naming the file, a memory that would not read back.
Status write_memory(const std::filesystem::path& dir, const std::string& content);

bool terms_accepted(const std::filesystem::path& dir);
Status accept_terms(const std::filesystem::path& dir);

}  // namespace veska
