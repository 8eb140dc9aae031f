// The contract the build exports for the page's tests: every command with its
// kind, arguments and result type, every event, and the records both carry
// with their members' types.
#include <gtest/gtest.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/host_contract.h"

namespace veska {
namespace {

using nlohmann::json;

TEST(HostContract, HoldsEachCommandsKindArgumentsAndResult) {
  const auto list = json::parse(host_contract_json(command_table()))["commands"];
  ASSERT_EQ(list.size(), command_table().commands().size());
  std::size_t i = 0;
  for (const auto& command : command_table().commands()) {
    const auto& entry = list[i++];
    EXPECT_EQ(entry["name"], command.name);
    EXPECT_EQ(entry["kind"], command.kind == CommandKind::Sync ? "sync" : "async") << command.name;
    ASSERT_EQ(entry["arguments"].size(), command.arguments.size()) << command.name;
    for (std::size_t k = 0; k < command.arguments.size(); ++k) {
      EXPECT_EQ(entry["arguments"][k]["name"], command.arguments[k].name) << command.name;
      EXPECT_EQ(entry["arguments"][k]["optional"], command.arguments[k].optional) << command.name;
      EXPECT_EQ(entry["arguments"][k]["type"], command.arguments[k].type) << command.name;
    }
    EXPECT_EQ(entry["result"], command.result) << command.name;
  }
  // The arguments come from the declarations' parameters, in their order.
  EXPECT_EQ(find_command("telegram_set_config")->arguments,
            (std::vector<CommandArgument>{
                {"botToken", true, "string"}, {"enabled", true, "boolean"}, {"boundChatId", true, "number"}}));
  EXPECT_EQ(find_command("mcp_call_tool")->arguments,
            (std::vector<CommandArgument>{{"server", false, "string"},
                                          {"name", false, "string"},
                                          {"args", false, "json"},
                                          {"callId", true, "string"}}));
  EXPECT_EQ(find_command("mcp_set_servers")->arguments,
            (std::vector<CommandArgument>{{"servers", false, "McpServerEntry[]"}}));
  EXPECT_TRUE(find_command("start_engine")->arguments.empty());

  // The result is the body's value: a Result's value, and null for none.
  const std::pair<const char*, const char*> results[] = {
      {"start_engine", "EngineStatus"}, {"org_get", "Org | null"}, {"mcp_list_tools", "McpToolInfo[]"},
      {"set_settings", "null"}, {"terms_accepted", "boolean"}, {"usage_get", "Usage"},
      {"get_provider_accounts", "ProviderAccount[]"}, {"sign_message", "string"},
  };
  for (const auto& [name, type] : results) EXPECT_EQ(find_command(name)->result, type) << name;
}

TEST(HostContract, HoldsTheEventsAndEveryRecordThePageSees) {
  const auto contract = json::parse(host_contract_json(command_table()));
  EXPECT_EQ(contract["events"], json::parse(R"([
    {"name": "engine-status", "payload": "EngineStatus"},
    {"name": "mcp-changed", "payload": "null"},
    {"name": "schedule-due", "payload": "Schedule"}])"));

  // From results, arguments and the records inside them (Agent inside
  // AgentsFile); store-only records such as TelegramConfig never reach the page.
  std::vector<std::string> names;
  for (const auto& [name, members] : contract["records"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Agent", "AgentsFile", "ContributionSettings", "DeviceInfo",
                                             "EngineStatus", "HardwareInfo", "HostState", "McpServerEntry",
                                             "McpTestResult", "McpToolInfo", "Org", "ProviderAccount", "Schedule",
                                             "TelegramConfigView", "Usage"}));
  // Members in order with their types; an optional left out when absent may be
  // missing, one written as null is always there.
  EXPECT_EQ(contract["records"]["Schedule"], json::parse(R"([
    {"name": "id", "type": "string", "optional": false},
    {"name": "prompt", "type": "string", "optional": false},
    {"name": "atMs", "type": "number", "optional": true},
    {"name": "everyMinutes", "type": "number", "optional": true},
    {"name": "lastRunMs", "type": "number", "optional": true}])"));
  EXPECT_EQ(contract["records"]["AgentsFile"], json::parse(R"([
    {"name": "agents", "type": "Agent[]", "optional": false},
    {"name": "activeId", "type": "string | null", "optional": false}])"));
  EXPECT_EQ(contract["records"]["Agent"][3],
            json::parse(R"({"name": "enabledTools", "type": "string[] | null", "optional": false})"));
  EXPECT_EQ(contract["records"]["McpServerEntry"][3],
            json::parse(R"({"name": "env", "type": "Record<string, string>", "optional": false})"));
  EXPECT_EQ(contract["records"]["McpToolInfo"], json::parse(R"([
    {"name": "description", "type": "json", "optional": false},
    {"name": "inputSchema", "type": "json", "optional": false},
    {"name": "name", "type": "json", "optional": false},
    {"name": "server", "type": "string", "optional": false}])"));
}

}  // namespace
}  // namespace veska
