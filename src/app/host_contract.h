#pragma once
// What the page and the host must agree on, as the host declares it: the
// commands, the events and the records they carry.
#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "lib/records/host_event.h"

namespace veska {

// Every event the host sends the page; their payloads' records go into `records`.
std::vector<EventShape> host_events(RecordShapes& records);

// The contract as JSON text, one entry a line so a change shows as its lines:
//   {"commands": [{"name", "kind": "sync"|"async", "arguments": [{"name", "type", "optional"}],
//                  "result": type}],
//    "events": [{"name", "payload": record name or "null"}],
//    "records": {record name: [{"name", "type", "optional"} in order]}}
// Types are written as the page writes them (see contract_type in
// lib/records/record.h); an optional member or argument may be left out.
// Commands in declaration order, records by name. The build writes it to
// generated/host_commands.json; the page's tests check its command table, its
// listeners, its record types and its in-memory host against it.
std::string host_contract_json(const CommandTable& table);

}  // namespace veska
