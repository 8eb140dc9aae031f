/*
 * Tests read_argument, which takes one named key from an invocation's JSON payload for a named
 * command and returns it as the requested type. On failure it returns error text that names the
 * argument and the command. A missing key is an error for required types. For an optional type a
 * missing key gives an empty value.
 */
#include "lib/commands/arguments.h"

#include <gtest/gtest.h>

namespace veska {
namespace {

// Builds an mcp_call_tool invocation carrying only the given payload, with the last two fields
// left empty.
platform::Invocation invocation_with(nlohmann::json payload) {
  return platform::Invocation{"mcp_call_tool", std::move(payload), {}, nullptr};
}

TEST(Arguments, AnyValueIsCopiedButMustBePresent) {
  // A key that is present but holds null still counts as present, so reading it as raw JSON gives
  // null instead of a missing-key error.
  auto null_args = read_argument<nlohmann::json>("mcp_call_tool", "args", invocation_with({{"args", nullptr}}));
  ASSERT_TRUE(null_args);
  EXPECT_TRUE(null_args->is_null());
  auto nested = nlohmann::json::parse(R"({"args":{"b":[1,2.5,"x"],"a":{}}})");
  auto copied = read_argument<nlohmann::json>("mcp_call_tool", "args", invocation_with(nested));
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, nested["args"]);
  auto missing = read_argument<nlohmann::json>("mcp_call_tool", "args", invocation_with(nlohmann::json::object()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `args` for command `mcp_call_tool`: command mcp_call_tool missing required key args");
}

TEST(Arguments, PayloadThatIsNotAnObjectHasNoMembers) {
  // An array payload has no keys, so a required argument fails with the same missing-key text that
  // an object without the key gives.
  auto text = read_argument<std::string>("mcp_call_tool", "server", invocation_with(nlohmann::json::array({"x"})));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "invalid args `server` for command `mcp_call_tool`: command mcp_call_tool missing required key server");
  // The payload 5 is not an object, so the optional argument reads as empty instead of failing;
  // the empty optional is what EXPECT_FALSE sees.
  auto optional = read_argument<std::optional<bool>>("mcp_call_tool", "enabled", invocation_with(5));
  ASSERT_TRUE(optional);
  EXPECT_FALSE(*optional);
}

}  // namespace
}  // namespace veska
