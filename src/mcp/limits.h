#pragma once
// How long the host waits on an MCP server. A server that misses a limit is
// stopped, so one hung server can never hold up the others or the window.
#include <chrono>

namespace veska::mcp {

struct McpLimits {
  // A package runner such as npx may fetch the server on its first start.
  std::chrono::milliseconds initialize{120'000};
  // How long a listing waits for connectors still starting; one that comes up
  // later is announced (McpPool::on_connector_ready) instead of holding up
  // every other connector's tools.
  std::chrono::milliseconds listing_wait{10'000};
  std::chrono::milliseconds list{60'000};
  std::chrono::milliseconds call{300'000};
  // How long a server whose call was stopped has to answer a ping; one that
  // stays busy with the call is stopped and started afresh when next needed.
  std::chrono::milliseconds stopped_call_ping{2'000};
  // The whole handshake and listing of a connector test.
  std::chrono::milliseconds test{15'000};
  // How long a test waits, after stopping its server, for the rest of the
  // server's standard error.
  std::chrono::milliseconds stderr_drain{2'000};
};

}  // namespace veska::mcp
