// The contract the build exports for the page's tests: every command with its
// kind and arguments, every event, and the records both carry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/host_contract.h"

namespace veska {
namespace {

using nlohmann::json;

TEST(HostContract, HoldsEachCommandsKindAndArguments) {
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
    }
  }
  // The arguments come from the declarations' parameters, in their order.
  EXPECT_EQ(find_command("telegram_set_config")->arguments,
            (std::vector<CommandArgument>{{"botToken", true}, {"enabled", true}, {"boundChatId", true}}));
  EXPECT_EQ(find_command("mcp_call_tool")->arguments,
            (std::vector<CommandArgument>{{"server", false}, {"name", false}, {"args", false}, {"callId", true}}));
  EXPECT_TRUE(find_command("start_engine")->arguments.empty());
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
                                             "McpTestResult", "Org", "ProviderAccount", "Schedule",
                                             "TelegramConfigView", "Usage"}));
  EXPECT_EQ(contract["records"]["Schedule"], json({"id", "prompt", "atMs", "everyMinutes", "lastRunMs"}));
  EXPECT_EQ(contract["records"]["AgentsFile"], json({"agents", "activeId"}));
}

}  // namespace
}  // namespace veska
