// Commands over the application-data stores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_families.h"
#include "app/commands/command_registry.h"
#include "lib/stores/stores.h"

namespace veska {

void register_store_commands(CommandRegistry& registry) {
  registry.add("get_settings", bind_command([](AppState& state) { return load_settings(state.data_dir); }, state_param));
  registry.add("set_settings", bind_command([](AppState& state, ContributionSettings settings) {
                 return save_settings(state.data_dir, settings);
               }, state_param, arg<ContributionSettings>("settings")));

  registry.add("usage_get", bind_command([](AppState& state) { return load_usage(state.data_dir); }, state_param));
  registry.add("usage_add_bytes", bind_command([](AppState& state, std::uint64_t bytes) {
                 return add_usage_bytes(state.data_dir, bytes);
               }, state_param, arg<std::uint64_t>("bytes")));

  registry.add("terms_accepted", bind_command([](AppState& state) { return terms_accepted(state.data_dir); }, state_param));
  registry.add("accept_terms", bind_command([](AppState& state) { return accept_terms(state.data_dir); }, state_param));

  registry.add("get_provider_accounts",
               bind_command([](AppState& state) { return load_provider_accounts(state.data_dir, state.store_key); }, state_param));
  registry.add("set_provider_accounts", bind_command([](AppState& state, std::vector<ProviderAccount> accounts) {
                 return save_provider_accounts(state.data_dir, state.store_key, accounts);
               }, state_param, arg<std::vector<ProviderAccount>>("accounts")));

  registry.add("memory_read", bind_command([](AppState& state) { return read_memory(state.data_dir); }, state_param));
  registry.add("memory_write", bind_command([](AppState& state, std::string content) {
                 return write_memory(state.data_dir, content);
               }, state_param, arg<std::string>("content")));

  registry.add("agents_get", bind_command([](AppState& state) { return load_agents(state.data_dir); }, state_param));
  registry.add("agents_save", bind_command([](AppState& state, AgentsFile payload) {
                 return save_agents(state.data_dir, payload);
               }, state_param, arg<AgentsFile>("payload")));

  registry.add("org_get", bind_command([](AppState& state) { return load_org(state.data_dir, state.store_key); }, state_param));
  registry.add("org_set", bind_command([](AppState& state, Org org) { return save_org(state.data_dir, state.store_key, org); },
                                       state_param, arg<Org>("org")));
  registry.add("org_clear", bind_command([](AppState& state) { return clear_org(state.data_dir); }, state_param));

  registry.add("telegram_get_config", bind_command([](AppState& state) -> Result<TelegramConfigView> {
                 auto config = load_telegram_config(state.data_dir, state.store_key);
                 if (!config) return std::move(config).take_error();
                 return telegram_config_view(*config);
               }, state_param));
  registry.add("telegram_set_config",
               bind_command([](AppState& state, std::optional<std::string> bot_token, std::optional<bool> enabled,
                               std::optional<std::int64_t> bound_chat_id) {
                 return update_telegram_config(state.data_dir, state.store_key, bot_token, enabled, bound_chat_id);
               }, state_param, arg<std::optional<std::string>>("botToken"), arg<std::optional<bool>>("enabled"),
                            arg<std::optional<std::int64_t>>("boundChatId")));
  registry.add("telegram_get_token",
               bind_command([](AppState& state) -> Result<std::string> {
                 auto config = load_telegram_config(state.data_dir, state.store_key);
                 if (!config) return std::move(config).take_error();
                 return config->botToken;
               }, state_param));
  registry.add("telegram_clear",
               bind_command([](AppState& state) { return clear_telegram_config(state.data_dir); }, state_param));
}

}  // namespace veska
