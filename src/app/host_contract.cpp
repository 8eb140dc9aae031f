/*
 * Builds the host's contract text: each command with its kind, arguments and result, each event
 * the host sends, and every record those reference. Commands fill one RecordShapes as the table is
 * walked, then host_events adds event payload records to the same set before records are printed.
 * Each entry is dumped to one line, and lines() joins them into the indented layout.
 */
#include "app/host_contract.h"

#include <nlohmann/json.hpp>

#include "engine/engine_status_record.h"
#include "lib/schedules.h"
#include "mcp/mcp_config.h"

namespace veska {

std::vector<EventShape> host_events(RecordShapes& records) {
  return {
      event_shape(engine_status_event, records),
      event_shape(mcp::mcp_changed_event, records),
      event_shape(schedule_due_event, records),
  };
}

namespace {

// Puts each entry on its own line, indented four spaces, comma-separated; e.g. {"a","b"} with "["
// and "]" gives "[\n    a,\n    b\n  ]", and an empty list gives "[]".
std::string lines(const std::vector<std::string>& entries, const char* open, const char* close) {
  std::string text = open;
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "\n    " : ",\n    ") + entries[i];
  return text + (entries.empty() ? "" : "\n  ") + close;
}

}  // namespace

std::string host_contract_json(const CommandTable& table) {
  RecordShapes records;
  std::vector<std::string> commands;
  for (const Command& command : table.commands()) {
    // ordered_json keeps keys in the order written (name, type, optional), where plain json would
    // sort them.
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
    for (const CommandArgument& argument : command.arguments)
      arguments.push_back({{"name", argument.name}, {"type", argument.type}, {"optional", argument.optional}});
    const nlohmann::ordered_json entry = {{"name", command.name},
                                          {"kind", command.kind == CommandKind::Sync ? "sync" : "async"},
                                          {"arguments", std::move(arguments)},
                                          {"result", command.result}};
    commands.push_back(entry.dump());
    records.insert(command.records.begin(), command.records.end());
  }
  std::vector<std::string> events;
  // Called after the command loop so event payload records join the same set before it is printed.
  for (const EventShape& event : host_events(records))
    events.push_back(nlohmann::ordered_json{{"name", event.name}, {"payload", event.payload}}.dump());
  std::vector<std::string> shapes;
  for (const auto& [name, members] : records) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MemberShape& member : members)
      list.push_back({{"name", member.name}, {"type", member.type}, {"optional", member.optional}});
    // json(name).dump() quotes and escapes the record name as a JSON key.
    shapes.push_back(nlohmann::json(name).dump() + ": " + list.dump());
  }
  return "{\n  \"commands\": " + lines(commands, "[", "]") + ",\n  \"events\": " + lines(events, "[", "]") +
         ",\n  \"records\": " + lines(shapes, "{", "}") + "\n}\n";
}

}  // namespace veska
