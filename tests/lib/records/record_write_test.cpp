// Golden outputs of every record, pretty (stores) and compact (results).
#include <gtest/gtest.h>

#include "lib/records/user_records.h"

namespace veska {
namespace {

template <class T>
void expect_written(const T& value, std::string_view compact, std::string_view pretty) {
  EXPECT_EQ(write_record_compact(value), compact);
  EXPECT_EQ(write_record_pretty(value), pretty);
}

TEST(RecordWrite, ContributionSettingsDefaults) {
  expect_written(ContributionSettings{},
                 R"({"shareCompute":true,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":40,"maxStorageBytes":21474836480,"maxMonthlyBandwidthBytes":53687091200,"paused":false})",
                 "{\n"
                 "  \"shareCompute\": true,\n"
                 "  \"onlyWhilePluggedIn\": true,\n"
                 "  \"onlyWhileIdle\": true,\n"
                 "  \"maxGpuPercent\": 40,\n"
                 "  \"maxStorageBytes\": 21474836480,\n"
                 "  \"maxMonthlyBandwidthBytes\": 53687091200,\n"
                 "  \"paused\": false\n"
                 "}");
}

TEST(RecordWrite, Usage) {
  expect_written(Usage{"2026-12", 18446744073709551615ULL, 0},
                 R"({"monthStart":"2026-12","bytesServed":18446744073709551615,"modelBytes":0})",
                 "{\n  \"monthStart\": \"2026-12\",\n  \"bytesServed\": 18446744073709551615,\n  \"modelBytes\": 0\n}");
}

TEST(RecordWrite, ProviderAccountsLeaveOutAbsentSecrets) {
  std::vector<ProviderAccount> accounts{
      {"anthropic", "api-key", "sk-1", std::nullopt, 1700000000000},
      {"openai", "subscription-token", std::nullopt, "tok", 5},
  };
  expect_written(accounts,
                 R"([{"provider":"anthropic","authType":"api-key","apiKey":"sk-1","connectedAt":1700000000000},)"
                 R"({"provider":"openai","authType":"subscription-token","token":"tok","connectedAt":5}])",
                 "[\n"
                 "  {\n"
                 "    \"provider\": \"anthropic\",\n"
                 "    \"authType\": \"api-key\",\n"
                 "    \"apiKey\": \"sk-1\",\n"
                 "    \"connectedAt\": 1700000000000\n"
                 "  },\n"
                 "  {\n"
                 "    \"provider\": \"openai\",\n"
                 "    \"authType\": \"subscription-token\",\n"
                 "    \"token\": \"tok\",\n"
                 "    \"connectedAt\": 5\n"
                 "  }\n"
                 "]");
  expect_written(std::vector<ProviderAccount>{}, "[]", "[]");
}

TEST(RecordWrite, ScheduleLeavesOutAbsentTimes) {
  expect_written(Schedule{"s1", "water the plants", 1000, std::nullopt, std::nullopt},
                 R"({"id":"s1","prompt":"water the plants","atMs":1000})",
                 "{\n  \"id\": \"s1\",\n  \"prompt\": \"water the plants\",\n  \"atMs\": 1000\n}");
  expect_written(Schedule{"s2", "p", std::nullopt, 5, 7}, R"({"id":"s2","prompt":"p","everyMinutes":5,"lastRunMs":7})",
                 "{\n  \"id\": \"s2\",\n  \"prompt\": \"p\",\n  \"everyMinutes\": 5,\n  \"lastRunMs\": 7\n}");
}

TEST(RecordWrite, AgentsWriteAbsentMembersAsNull) {
  expect_written(AgentsFile{}, R"({"agents":[],"activeId":null})",
                 "{\n  \"agents\": [],\n  \"activeId\": null\n}");
  AgentsFile file{{Agent{"a1", "Writer", "Be brief.", std::nullopt, 12},
                   Agent{"a2", "Calc", "", std::vector<std::string>{}, 0},
                   Agent{"a3", "Both", "", std::vector<std::string>{"calculator", "datetime"}, 0}},
                  "a1"};
  expect_written(file,
                 R"({"agents":[{"id":"a1","name":"Writer","persona":"Be brief.","enabledTools":null,"createdAt":12},)"
                 R"({"id":"a2","name":"Calc","persona":"","enabledTools":[],"createdAt":0},)"
                 R"({"id":"a3","name":"Both","persona":"","enabledTools":["calculator","datetime"],"createdAt":0}],"activeId":"a1"})",
                 "{\n"
                 "  \"agents\": [\n"
                 "    {\n"
                 "      \"id\": \"a1\",\n"
                 "      \"name\": \"Writer\",\n"
                 "      \"persona\": \"Be brief.\",\n"
                 "      \"enabledTools\": null,\n"
                 "      \"createdAt\": 12\n"
                 "    },\n"
                 "    {\n"
                 "      \"id\": \"a2\",\n"
                 "      \"name\": \"Calc\",\n"
                 "      \"persona\": \"\",\n"
                 "      \"enabledTools\": [],\n"
                 "      \"createdAt\": 0\n"
                 "    },\n"
                 "    {\n"
                 "      \"id\": \"a3\",\n"
                 "      \"name\": \"Both\",\n"
                 "      \"persona\": \"\",\n"
                 "      \"enabledTools\": [\n"
                 "        \"calculator\",\n"
                 "        \"datetime\"\n"
                 "      ],\n"
                 "      \"createdAt\": 0\n"
                 "    }\n"
                 "  ],\n"
                 "  \"activeId\": \"a1\"\n"
                 "}");
  // Read back: the same record.
  auto again = read_record_text<AgentsFile>(write_record_pretty(file));
  ASSERT_TRUE(again);
  EXPECT_EQ(write_record_compact(*again), write_record_compact(file));
}

TEST(RecordWrite, OrgAndTelegram) {
  expect_written(Org{"o1", "JOIN"}, R"({"orgId":"o1","joinCode":"JOIN"})",
                 "{\n  \"orgId\": \"o1\",\n  \"joinCode\": \"JOIN\"\n}");
  expect_written(TelegramConfig{"123:abc", -100, true}, R"({"botToken":"123:abc","boundChatId":-100,"enabled":true})",
                 "{\n  \"botToken\": \"123:abc\",\n  \"boundChatId\": -100,\n  \"enabled\": true\n}");
  expect_written(TelegramConfig{}, R"({"botToken":"","enabled":false})",
                 "{\n  \"botToken\": \"\",\n  \"enabled\": false\n}");
}

TEST(RecordWrite, ResultOnlyRecords) {
  EXPECT_EQ(write_record_compact(DeviceInfo{"unregistered", false}), R"({"deviceId":"unregistered","registered":false})");
  EXPECT_EQ(write_record_compact(HostState{true, 12, 34}), R"({"onAcPower":true,"idleSeconds":12,"freeDiskBytes":34})");
  EXPECT_EQ(write_record_compact(HardwareInfo{"Ryzen", 16, "windows"}),
            R"({"chip":"Ryzen","memoryBytes":16,"platform":"windows"})");
}

TEST(RecordWrite, TelegramViewMask) {
  struct Case {
    TelegramConfig config;
    const char* expected;
  };
  const Case cases[] = {
      {{"", std::nullopt, false}, R"({"hasToken":false,"enabled":false})"},
      {{"abc", std::nullopt, true}, "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022abc\",\"enabled\":true}"},
      {{"123456:ABCD", 42, false},
       "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022ABCD\",\"boundChatId\":42,\"enabled\":false}"},
      // Four characters, not four bytes.
      {{"x\u00e9\u00e8\u4e2d\U0001F600", std::nullopt, false},
       "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022\u00e9\u00e8\u4e2d\U0001F600\",\"enabled\":false}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_record_compact(telegram_config_view(c.config)), c.expected);
}

TEST(RecordWrite, StringEscapes) {
  EXPECT_EQ(write_record_compact(Org{"a\"b\\c/d\n\t\b\f\r\x01\x1f\x7f\u00e9", ""}),
            "{\"orgId\":\"a\\\"b\\\\c/d\\n\\t\\b\\f\\r\\u0001\\u001f\x7f\u00e9\",\"joinCode\":\"\"}");
}

TEST(RecordWrite, ContributionJsonHasAscendingKeys) {
  EXPECT_EQ(write_json(contribution_to_json(ContributionSettings{})),
            R"({"maxGpuPercent":40,"maxMonthlyBandwidthBytes":53687091200,"maxStorageBytes":21474836480,"onlyWhileIdle":true,"onlyWhilePluggedIn":true,"paused":false,"shareCompute":true})");
  nlohmann::json nested = {{"b", {{"z", 1}, {"a", nlohmann::json::array()}}}, {"a", nlohmann::json::object()}};
  EXPECT_EQ(write_json(nested, JsonLayout::Pretty), "{\n  \"a\": {},\n  \"b\": {\n    \"a\": [],\n    \"z\": 1\n  }\n}");
}

}  // namespace
}  // namespace veska
