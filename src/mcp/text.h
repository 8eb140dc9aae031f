#pragma once
// Small text helpers of the MCP client.
#include <string>
#include <string_view>

namespace veska::mcp {

// `text` without white space (as Unicode defines it) at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace veska::mcp
