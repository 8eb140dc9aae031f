// The MCP client reading a server's replies: the input is what the server
// writes to its standard output after the host's first request (id 1), fed
// through a pipe as a real server's output is. A reply may only be taken from
// a line that is whole JSON, a response to that id, and carry what that line
// carries.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "fuzz_support.h"
#include "mcp/session.h"
#include "mcp/text.h"

using namespace veska;
using nlohmann::json;

namespace {

constexpr std::size_t kPipeBytes = 1024 * 1024;

// The first line of `output` that is a whole JSON response to request 1.
std::optional<json> first_response(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = mcp::trim_unicode_space(output.substr(0, end));
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!fuzz::is_whole_json(line)) continue;
    json message = json::parse(line);
    const auto id = message.is_object() ? message.find("id") : message.end();
    if (message.is_object() && !message.contains("method") && id != message.end() && id->is_number_unsigned() &&
        id->get<std::uint64_t>() == 1) {
      return message;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output = fuzz::text_of(data, size);
  fuzz::on_bounded_stack([output] {
    int to_server[2];
    int from_server[2];
    fuzz::require(pipe2(to_server, O_CLOEXEC) == 0 && pipe2(from_server, O_CLOEXEC) == 0, "pipes open");
    // The whole output waits in the pipe, its end after it, before the host reads.
    const int capacity = fcntl(from_server[1], F_SETPIPE_SZ, kPipeBytes);
    const bool fits = capacity > 0 && output.size() <= static_cast<std::size_t>(capacity);
    if (fits) {
      fuzz::require(write(from_server[1], output.data(), output.size()) == static_cast<ssize_t>(output.size()),
                    "the server's output is written");
    }
    close(from_server[1]);
    {
      mcp::McpClient client(to_server[1], from_server[0]);
      if (fits) {
        const auto reply = mcp::send_request(client, "tools/call", {{"name", "echo"}},
                                             mcp::deadline_after(std::chrono::seconds(10)));
        const bool answered = reply.ok() || reply.error().starts_with("MCP error: ");
        if (answered) {
          const auto response = first_response(output);
          fuzz::require(response.has_value(), "a reply is taken only from a whole JSON response to its request");
          if (reply) fuzz::require(*reply == response->value("result", json()), "the reply is that response's result");
        }
      }
    }
    close(to_server[0]);
  });
  return 0;
}
