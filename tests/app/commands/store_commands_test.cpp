// Store commands fed raw JSON through the dispatcher, replies compared byte for byte.
#include <gtest/gtest.h>

#include "lib/records/json_text.h"
#include "support/fake_app.h"

namespace veska {
namespace {

using testing::call_command;
using testing::FakeApp;

// One dispatcher call and what it must give back: reply holds the exact JSON text when ok is true,
// and when false it holds the bare error message, which expected_json quotes before comparing.
struct Step {
  const char* command;
  const char* args;
  bool ok;
  const char* reply;  // the reply's JSON text; error texts as the plain string
};

// Error replies arrive as a JSON string, so a failing step's plain text goes through json_string
// first; a successful step's text is already JSON and is compared as it stands.
std::string expected_json(const Step& step) { return step.ok ? step.reply : json_string(step.reply); }

// Steps run in list order against one FakeApp, so each later step sees whatever the earlier
// successful ones stored; reordering the list changes the replies that are expected.
void run_steps(FakeApp& app, std::initializer_list<Step> steps) {
  for (const auto& step : steps) {
    // The folder is snapshotted before every call but compared only for failing steps, where any
    // change to the stored files fails the test.
    const std::string before = testing::snapshot_files(app.data_dir());
    auto reply = call_command(app.handle(), step.command, step.args);
    // The ok flag and the text are checked separately so that a wrong status still prints the
    // actual reply.
    EXPECT_EQ(reply.ok, step.ok) << step.command << " " << step.args << " -> " << reply.json;
    EXPECT_EQ(reply.json, expected_json(step)) << step.command << " " << step.args;
    // A command that fails on its arguments never reaches a store.
    if (!step.ok) EXPECT_EQ(testing::snapshot_files(app.data_dir()), before) << step.command << " " << step.args;
  }
}

// What get_settings returns while no settings have been stored; the raw-payload test expects the
// same text.
constexpr const char* kDefaultSettings =
    R"({"shareCompute":true,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":40,"maxStorageBytes":21474836480,"maxMonthlyBandwidthBytes":53687091200,"paused":false})";

// Settings take a seven-element array in field order or an object with every field; six or eight
// elements, a missing field or null are rejected, and unknown keys such as state and app are
// ignored. Numbers are range-checked by type: 4294967295 fits maxGpuPercent's u32 but 4294967296
// does not, and 18446744073709551616, past u64, is read as a float, so its error names the type
// rather than the value.
TEST(StoreCommands, ArgumentErrorsAndResults) {
  // A fresh FakeApp has nothing stored, so the first read of each store returns its empty value:
  // default settings, an empty memory text, false for the terms, null for the org and an empty
  // account list.
  FakeApp app;
  // Records also accept array form in field order: ["a1","Writer"] fills an agent's id and name,
  // leaving persona "", enabledTools null and createdAt 0, and an account's null apiKey is left
  // out of the stored record while its unknown extra key is lost. Clearing the org or Telegram
  // twice still succeeds. Telegram nulls count as not given, so setting all three to null stores
  // nothing; boundChatId is an i64, so -9223372036854775808 is accepted and 9223372036854775808
  // refused. The masked token is four bullets plus its last four characters, so 123:abc shows
  // :abc.
  run_steps(app, {
      {"get_settings", "{}", true, kDefaultSettings},
      {"set_settings", R"({"settings":[false,false,true,4294967295,1,2,true]})", true, "null"},
      {"get_settings", R"({"state":1,"app":"x"})", true,
       R"({"shareCompute":false,"onlyWhilePluggedIn":false,"onlyWhileIdle":true,"maxGpuPercent":4294967295,"maxStorageBytes":1,"maxMonthlyBandwidthBytes":2,"paused":true})"},
      {"set_settings", "{}", false,
       "invalid args `settings` for command `set_settings`: command set_settings missing required key settings"},
      {"set_settings", R"({"settings":[true,true,true,40,1,1]})", false,
       "invalid args `settings` for command `set_settings`: invalid length 6, expected struct ContributionSettings "
       "with 7 elements"},
      {"set_settings", R"({"settings":[true,true,true,40,1,1,false,0]})", false,
       "invalid args `settings` for command `set_settings`: invalid length 8, expected fewer elements in array"},
      {"set_settings", R"({"settings":[true,true,true,4294967296,1,1,false]})", false,
       "invalid args `settings` for command `set_settings`: invalid value: integer `4294967296`, expected u32"},
      {"set_settings",
       R"({"settings":{"shareCompute":true,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":40,"maxStorageBytes":1,"maxMonthlyBandwidthBytes":1}})",
       false, "invalid args `settings` for command `set_settings`: missing field `paused`"},
      {"set_settings", R"({"settings":null})", false,
       "invalid args `settings` for command `set_settings`: invalid type: null, expected struct ContributionSettings"},

      {"usage_add_bytes", "{}", false,
       "invalid args `bytes` for command `usage_add_bytes`: command usage_add_bytes missing required key bytes"},
      {"usage_add_bytes", R"({"bytes":-1})", false,
       "invalid args `bytes` for command `usage_add_bytes`: invalid value: integer `-1`, expected u64"},
      {"usage_add_bytes", R"({"bytes":1.5})", false,
       "invalid args `bytes` for command `usage_add_bytes`: invalid type: floating point `1.5`, expected u64"},
      {"usage_add_bytes", R"({"bytes":18446744073709551616})", false,
       "invalid args `bytes` for command `usage_add_bytes`: invalid type: floating point `1.8446744073709552e19`, "
       "expected u64"},
      {"usage_add_bytes", R"({"bytes":"5"})", false,
       "invalid args `bytes` for command `usage_add_bytes`: invalid type: string \"5\", expected u64"},
      {"usage_add_bytes", R"({"bytes":18446744073709551615,"state":null})", true, "null"},

      {"memory_read", "{}", true, R"("")"},
      {"memory_write", R"({"content":5})", false,
       "invalid args `content` for command `memory_write`: invalid type: integer `5`, expected a string"},
      {"memory_write", R"({"content":"line 1\n\ttab \u00e9 \"q\"","app":{}})", true, "null"},
      {"memory_read", "{}", true, "\"line 1\\n\\ttab \u00e9 \\\"q\\\"\""},

      {"terms_accepted", "{}", true, "false"},
      {"accept_terms", "{}", true, "null"},
      {"terms_accepted", "{}", true, "true"},

      {"org_get", "{}", true, "null"},
      {"org_set", R"({"org":"acme"})", false,
       "invalid args `org` for command `org_set`: invalid type: string \"acme\", expected struct Org"},
      {"org_set", R"({"org":{}})", false, "invalid args `org` for command `org_set`: missing field `orgId`"},
      {"org_set", R"({"org":["o1","JOIN-1"]})", true, "null"},
      {"org_get", "{}", true, R"({"orgId":"o1","joinCode":"JOIN-1"})"},
      {"org_clear", "{}", true, "null"},
      {"org_get", "{}", true, "null"},
      {"org_clear", "{}", true, "null"},

      {"get_provider_accounts", "{}", true, "[]"},
      {"set_provider_accounts", R"({"accounts":{}})", false,
       "invalid args `accounts` for command `set_provider_accounts`: invalid type: map, expected a sequence"},
      {"set_provider_accounts", R"({"accounts":[{"provider":"openai","authType":"api-key"}]})", false,
       "invalid args `accounts` for command `set_provider_accounts`: missing field `connectedAt`"},
      {"set_provider_accounts",
       R"({"accounts":[{"provider":"openai","authType":"api-key","apiKey":"sk-1","connectedAt":7,"extra":[1]},["anthropic","subscription-token",null,"tok",8]]})",
       true, "null"},
      {"get_provider_accounts", "{}", true,
       R"([{"provider":"openai","authType":"api-key","apiKey":"sk-1","connectedAt":7},{"provider":"anthropic","authType":"subscription-token","token":"tok","connectedAt":8}])"},

      {"agents_get", "{}", true, R"({"agents":[],"activeId":null})"},
      {"agents_save", R"({"payload":{"agents":[{"id":"a"}]}})", false,
       "invalid args `payload` for command `agents_save`: missing field `name`"},
      {"agents_save", R"({"payload":{"agents":[["a1","Writer"],{"id":"a2","name":"N","enabledTools":[]}],"activeId":"a2"}})",
       true, "null"},
      {"agents_get", "{}", true,
       R"({"agents":[{"id":"a1","name":"Writer","persona":"","enabledTools":null,"createdAt":0},{"id":"a2","name":"N","persona":"","enabledTools":[],"createdAt":0}],"activeId":"a2"})"},
      {"agents_save", R"({"payload":[]})", true, "null"},
      {"agents_get", "{}", true, R"({"agents":[],"activeId":null})"},

      {"telegram_get_config", "{}", true, R"({"hasToken":false,"enabled":false})"},
      {"telegram_get_token", "{}", true, R"("")"},
      {"telegram_set_config", "{}", true, "null"},
      {"telegram_set_config", R"({"enabled":null,"botToken":null,"boundChatId":null})", true, "null"},
      {"telegram_get_config", "{}", true, R"({"hasToken":false,"enabled":false})"},
      {"telegram_set_config", R"({"boundChatId":9223372036854775808})", false,
       "invalid args `boundChatId` for command `telegram_set_config`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"telegram_set_config", R"({"enabled":"yes"})", false,
       "invalid args `enabled` for command `telegram_set_config`: invalid type: string \"yes\", expected a boolean"},
      // Arguments are read in order: botToken first.
      {"telegram_set_config", R"({"enabled":1,"botToken":2})", false,
       "invalid args `botToken` for command `telegram_set_config`: invalid type: integer `2`, expected a string"},
      {"telegram_set_config", R"({"botToken":"123:abc","enabled":true,"boundChatId":-9223372036854775808})", true,
       "null"},
      {"telegram_get_config", "{}", true,
       "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022:abc\",\"boundChatId\":-9223372036854775808,"
       "\"enabled\":true}"},
      {"telegram_get_token", "{}", true, R"("123:abc")"},
      {"telegram_clear", "{}", true, "null"},
      {"telegram_clear", "{}", true, "null"},
      {"telegram_get_config", "{}", true, R"({"hasToken":false,"enabled":false})"},
  });
}

// A bytes payload instead of JSON fails a command on its first declared argument, even an optional
// one such as botToken, with an error naming that key; get_settings takes no page argument and so
// succeeds with the defaults.
TEST(StoreCommands, RawPayloadFailsTheFirstPageArgumentOnly) {
  FakeApp app;
  auto reply = testing::call_command_raw(app.handle(), "usage_add_bytes", "\x01\x02");
  EXPECT_EQ(reply.json, json_string("invalid args `bytes` for command `usage_add_bytes`: command usage_add_bytes "
                                    "expected a value for key bytes but the IPC call used a bytes payload"));
  reply = testing::call_command_raw(app.handle(), "telegram_set_config", "x");
  EXPECT_EQ(reply.json, json_string("invalid args `botToken` for command `telegram_set_config`: command "
                                    "telegram_set_config expected a value for key botToken but the IPC call used a "
                                    "bytes payload"));
  reply = testing::call_command_raw(app.handle(), "get_settings", "x");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, kDefaultSettings);
  // An empty snapshot shows that neither the failed calls nor reading the settings wrote anything
  // to the data folder.
  EXPECT_EQ(testing::snapshot_files(app.data_dir()), "");
}

// With manage_state false no AppState is registered, so the dispatcher fails get_settings while
// resolving its state parameter.
TEST(StoreCommands, StateNotManaged) {
  FakeApp app(/*manage_state=*/false);
  auto reply = call_command(app.handle(), "get_settings");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_string("state not managed for field `state` on command `get_settings`. You must call "
                                    "`.manage()` before using this command"));
}

// The bound chat survives only while the token stays the same. Traced: tok-A with chat 5, then
// tok-A again keeps 5; tok-B drops it from the view; tok-C given together with chat 9 keeps 9; a
// null boundChatId counts as not given, so 9 stays while enabled turns false. The mask keeps the
// last four characters, so tok-A shows as ok-A.
TEST(StoreCommands, TelegramTokenChangeClearsTheBoundChat) {
  FakeApp app;
  run_steps(app, {
      {"telegram_set_config", R"({"botToken":"tok-A","boundChatId":5})", true, "null"},
      {"telegram_set_config", R"({"botToken":"tok-A"})", true, "null"},
      {"telegram_get_config", "{}", true,
       "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022ok-A\",\"boundChatId\":5,\"enabled\":false}"},
      {"telegram_set_config", R"({"botToken":"tok-B","enabled":true})", true, "null"},
      {"telegram_get_config", "{}", true,
       "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022ok-B\",\"enabled\":true}"},
      {"telegram_set_config", R"({"botToken":"tok-C","boundChatId":9})", true, "null"},
      {"telegram_get_config", "{}", true,
       "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022ok-C\",\"boundChatId\":9,\"enabled\":true}"},
      {"telegram_set_config", R"({"boundChatId":null,"enabled":false})", true, "null"},
      {"telegram_get_config", "{}", true,
       "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022ok-C\",\"boundChatId\":9,\"enabled\":false}"},
      // An empty token counts as given, and differs.
      {"telegram_set_config", R"({"botToken":""})", true, "null"},
      {"telegram_get_config", "{}", true, R"({"hasToken":false,"enabled":false})"},
  });
}

TEST(StoreCommands, FailedWritesReportTheSystemError) {
  FakeApp app;
  // With the data folder gone, each write command fails and replies with the OS error text as a
  // JSON string, here the one for a missing file.
  std::filesystem::remove_all(app.data_dir());
  for (auto [command, args] : {std::pair{"set_settings", R"({"settings":[true,true,true,40,1,1,false]})"},
                               {"memory_write", R"({"content":"x"})"},
                               {"accept_terms", "{}"}}) {
    auto reply = call_command(app.handle(), command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_string("No such file or directory (os error 2)")) << command;
  }
  // A folder standing where org.json would be a file makes org_clear fail; only the presence of an
  // OS error number is checked, not which one.
  std::filesystem::create_directories(app.data_dir() / "org.json");
  auto reply = call_command(app.handle(), "org_clear");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find(" (os error "), std::string::npos) << reply.json;
}

}  // namespace
}  // namespace veska
