// Commands over the application-data stores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_families.h"
#include "lib/data_space.h"
#include "lib/stores/stores.h"

namespace veska {

std::vector<Command> store_commands() {
  return {
      sync_command("get_settings", [](AppState& state) { return load_settings(state.data_dir); }, state_param),
      sync_command("set_settings", [](AppState& state, ContributionSettings settings) {
        // Saves the whole ContributionSettings record as the page sent it.
        return save_settings(state.data_dir, settings);
      }, state_param, arg<ContributionSettings>("settings")),

      sync_command("usage_get", [](AppState& state) { return load_usage(state.data_dir); }, state_param),
      sync_command("usage_add_bytes", [](AppState& state, std::uint64_t bytes) {
        return add_usage_bytes(state.data_dir, bytes);
      }, state_param, arg<std::uint64_t>("bytes")),

      sync_command("terms_accepted", [](AppState& state) { return terms_accepted(state.data_dir); }, state_param),
      sync_command("accept_terms", [](AppState& state, const platform::AppHandle& app) {
        // A failed accept returns its error and leaves the control plane unstarted.
        Status accepted = accept_terms(state.data_dir);
        // Enrolment begins only after the terms file is written; begin starts the control plane at
        // most once, so a second acceptance starts nothing more.
        if (accepted) state.enrolment.begin(app);
        return accepted;
      }, state_param, app_param),

      keyed_when_sealed_command("get_provider_accounts", store_files::kProviders, [](AppState& state) {
        // Loaded with state.store_key, the key that seals the stores' secrets.
        return load_provider_accounts(state.data_dir, state.store_key);
      }, state_param),
      keyed_sync_command("set_provider_accounts", [](AppState& state, std::vector<ProviderAccount> accounts) {
        // The keyed thread runs these in arrival order among themselves, so a save ordered after a
        // load never overtakes it.
        return save_provider_accounts(state.data_dir, state.store_key, accounts);
      }, state_param, arg<std::vector<ProviderAccount>>("accounts")),

      sync_command("memory_read", [](AppState& state) { return read_memory(state.data_dir); }, state_param),
      sync_command("memory_write", [](AppState& state, std::string content) {
        // Replaces the memory text with the page's content.
        return write_memory(state.data_dir, content);
      }, state_param, arg<std::string>("content")),

      sync_command("agents_get", [](AppState& state) { return load_agents(state.data_dir); }, state_param),
      sync_command("agents_save", [](AppState& state, AgentsFile payload) {
        return save_agents(state.data_dir, payload);
      }, state_param, arg<AgentsFile>("payload")),

      keyed_when_sealed_command("org_get", store_files::kOrg, [](AppState& state) {
        return load_org(state.data_dir, state.store_key);
      }, state_param),
      keyed_sync_command("org_set", [](AppState& state, Org org) {
        return save_org(state.data_dir, state.store_key, org);
      }, state_param, arg<Org>("org")),
      keyed_sync_command("org_clear", [](AppState& state) { return clear_org(state.data_dir); }, state_param),

      keyed_sync_command("telegram_get_config", [](AppState& state) -> Result<TelegramConfigView> {
        auto config = load_telegram_config(state.data_dir, state.store_key);
        if (!config) return std::move(config).take_error();
        // A load error is passed through unchanged; on success the reply carries
        // telegram_config_view of the config, not the stored record itself.
        return telegram_config_view(*config);
      }, state_param),
      keyed_sync_command("telegram_set_config", [](AppState& state, std::optional<std::string> bot_token,
                                             std::optional<bool> enabled, std::optional<std::int64_t> bound_chat_id) {
        // Each argument may be left out by the page and arrives as an empty optional;
        // update_telegram_config receives all three as given.
        return update_telegram_config(state.data_dir, state.store_key, bot_token, enabled, bound_chat_id);
      }, state_param, arg<std::optional<std::string>>("botToken"), arg<std::optional<bool>>("enabled"),
         arg<std::optional<std::int64_t>>("boundChatId")),
      keyed_sync_command("telegram_get_token", [](AppState& state) -> Result<std::string> {
        auto config = load_telegram_config(state.data_dir, state.store_key);
        if (!config) return std::move(config).take_error();
        // Unlike telegram_get_config, this replies with the stored bot token itself.
        return config->botToken;
      }, state_param),
      keyed_sync_command("telegram_clear", [](AppState& state) { return clear_telegram_config(state.data_dir); },
                   state_param),
      // Whether the data folder's disk is too full to keep anything: the
      // page's own storage then takes writes it cannot keep, without a word.
      sync_command("data_space_low", [](AppState& state) {
        // Only the low flag of the space reading is returned, measured with the host's configured
        // probes.
        return data_folder_space(state.data_dir, state.config.probes).low;
      }, state_param),
  };
}

}  // namespace veska
