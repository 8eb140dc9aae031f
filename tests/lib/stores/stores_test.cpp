// Store fallbacks, the usage month rule, and credentials sealed at rest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "lib/device.h"
#include "lib/records/json_text.h"
#include "lib/stores/calendar_month.h"
#include "lib/stores/json_store.h"
#include "lib/stores/models_folder_size.h"
#include "lib/stores/store_limits.h"
#include "lib/stores/stores.h"
#include "support/fake_app.h"

namespace veska {
namespace {

using testing::call_command;
using testing::FakeApp;

struct StoreCase {
  std::string file;
  std::string read_command;
  std::string valid;      // a good file, to derive the damaged variants from
  std::string duplicate;  // the good file with a member given twice
  std::string wrong_shape;
};

std::vector<StoreCase> store_cases() {
  // The usage store reads as itself only within the current month.
  const std::string month = month_text(std::time(nullptr));
  return {
    {"settings.json", "get_settings",
     R"({"shareCompute":false,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":1,"maxStorageBytes":1,"maxMonthlyBandwidthBytes":1,"paused":false})",
     R"({"shareCompute":false,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":1,"maxStorageBytes":1,"maxMonthlyBandwidthBytes":1,"paused":false,"paused":true})",
     // Six of seven members: a bad file, every default applies.
     R"({"shareCompute":false,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":1,"maxStorageBytes":1,"maxMonthlyBandwidthBytes":1})"},
    {"usage.json", "usage_get", R"({"monthStart":")" + month + R"(","bytesServed":5})",
     R"({"monthStart":")" + month + R"(","bytesServed":5,"bytesServed":6})", R"("1999-01")"},
    {"providers.json", "get_provider_accounts", R"([{"provider":"p","authType":"a","connectedAt":1}])",
     R"([{"provider":"p","authType":"a","connectedAt":1,"provider":"q"}])", R"({"provider":"p"})"},
    {"agents.json", "agents_get", R"({"agents":[{"id":"a","name":"n"}],"activeId":"a"})",
     R"({"agents":[],"activeId":"a","agents":[]})", R"({"agents":{}})"},
    {"org.json", "org_get", R"({"orgId":"o","joinCode":"j"})", R"({"orgId":"o","orgId":"p"})", R"({"joinCode":"j"})"},
    {"telegram.json", "telegram_get_config", R"({"botToken":"12345","enabled":true})",
     R"({"botToken":"12345","enabled":true,"enabled":false})", R"({"enabled":"yes"})"},
    {"telegram.json", "telegram_get_token", R"({"botToken":"12345"})", R"({"botToken":"1","botToken":"2"})", "[5]"},
  };
}

TEST(Stores, DamagedFilesReadAsTheDefaultAndStayUnchanged) {
  for (const auto& store : store_cases()) {
    FakeApp empty;
    const auto fallback = call_command(empty.handle(), store.read_command);
    ASSERT_TRUE(fallback.ok);

    FakeApp good;
    good.dir().write(store.file, store.valid);
    const auto good_reply = call_command(good.handle(), store.read_command);
    EXPECT_NE(good_reply.json, fallback.json) << store.file << ": the good file must read as itself";

    std::vector<std::string> damaged = {"\xEF\xBB\xBF" + store.valid, store.valid + "x",
                                        store.valid.substr(0, store.valid.size() - 1), store.wrong_shape,
                                        store.duplicate,
                                        // The parser stops at a NUL; what follows still counts.
                                        store.valid + std::string("\0garbage}}}", 11)};
    for (const auto& content : damaged) {
      FakeApp app;
      app.dir().write(store.file, content);
      auto reply = call_command(app.handle(), store.read_command);
      EXPECT_TRUE(reply.ok);
      EXPECT_EQ(reply.json, fallback.json) << store.file << " holding " << content;
      EXPECT_EQ(app.dir().read(store.file), content) << store.file;
    }
    // Trailing JSON whitespace is fine.
    FakeApp spaced;
    spaced.dir().write(store.file, store.valid + "\n \t\r\n");
    EXPECT_EQ(call_command(spaced.handle(), store.read_command).json, good_reply.json) << store.file;
  }
}

TEST(Stores, OversizedFilesReadAsDamagedAndStayUnchanged) {
  auto cases = store_cases();
  cases.push_back({"schedules.json", "schedules_list", R"([{"id":"a","prompt":"p","everyMinutes":5}])"});
  cases.push_back({"mcp.json", "mcp_get_servers", R"({"mcpServers":{"a":{"command":"x"}}})"});
  for (const auto& store : cases) {
    FakeApp empty;
    const auto fallback = call_command(empty.handle(), store.read_command);
    ASSERT_TRUE(fallback.ok);
    const std::uint64_t limit = kMaxStoreFileBytes;
    // A good record padded with whitespace just past the limit, and a file of
    // 2 GiB that takes no disk.
    for (const std::uint64_t size : {limit + 1, std::uint64_t{2} << 30}) {
      FakeApp app;
      const auto path = app.data_dir() / store.file;
      app.dir().write(store.file, store.valid);
      if (size == limit + 1) {
        std::ofstream(path, std::ios::app) << std::string(size - store.valid.size(), ' ');
      }
      std::filesystem::resize_file(path, size);
      auto reply = call_command(app.handle(), store.read_command);
      EXPECT_TRUE(reply.ok) << store.file;
      EXPECT_EQ(reply.json, fallback.json) << store.file << " of " << size << " bytes";
      EXPECT_EQ(std::filesystem::file_size(path), size) << store.file;
    }
  }
}

TEST(Memory, ReadsAsItIsAndAMissingFileAsEmpty) {
  FakeApp app;
  EXPECT_EQ(call_command(app.handle(), "memory_read").json, "\"\"");
  app.dir().write("memory.md", "- notes \u00e9\n \t\r\n");
  EXPECT_EQ(call_command(app.handle(), "memory_read").json, json_string("- notes \u00e9\n \t\r\n"));
}

// A memory that would not read back is never taken, nor written over: the
// page adds a fact by reading the whole memory and writing it back.
TEST(Memory, AMemoryThatCannotBeReadIsAnErrorNamingIt) {
  const std::string facts = "- likes tea\n";
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"over its bound", facts + std::string(kMaxMemoryFileBytes, 'x')},
      {"not UTF-8", facts + "- caf\xe9\n"},
  };
  for (const auto& [name, content] : unreadable) {
    FakeApp app;
    const auto path = app.dir().write("memory.md", content);
    auto read = call_command(app.handle(), "memory_read");
    EXPECT_FALSE(read.ok) << name;
    EXPECT_NE(read.json.find(path.string()), std::string::npos) << name << ": " << read.json;
    EXPECT_EQ(app.dir().read("memory.md"), content) << name;

    // The host refuses to store what it would refuse to read back.
    FakeApp empty;
    empty.dir().write("memory.md", facts);
    auto written = write_memory(empty.data_dir(), content);
    ASSERT_FALSE(written) << name;
    EXPECT_NE(written.error().find("memory.md"), std::string::npos) << name << ": " << written.error();
    EXPECT_EQ(empty.dir().read("memory.md"), facts) << name;
  }
  // Up to the bound is kept.
  FakeApp app;
  const std::string largest = std::string(kMaxMemoryFileBytes - facts.size(), 'x') + facts;
  ASSERT_TRUE(write_memory(app.data_dir(), largest));
  EXPECT_EQ(call_command(app.handle(), "memory_read").json, json_string(largest));
}

TEST(Stores, AnOversizedFileIsAnErrorNamingIt) {
  FakeApp app;
  const auto path = app.data_dir() / "settings.json";
  app.dir().write("settings.json", "{}");
  std::filesystem::resize_file(path, std::uint64_t{2} << 30);
  auto read = read_store<ContributionSettings>(app.data_dir(), "settings.json");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find(path.string()), std::string::npos) << read.error();
}

TEST(Stores, WrittenFilesArePrettyAndPrivate) {
  FakeApp app;
  ASSERT_TRUE(call_command(app.handle(), "agents_save", R"({"payload":{}})").ok);
  EXPECT_EQ(app.dir().read("agents.json"), "{\n  \"agents\": [],\n  \"activeId\": null\n}");
  ASSERT_TRUE(call_command(app.handle(), "memory_write", R"({"content":""})").ok);
  ASSERT_TRUE(call_command(app.handle(), "accept_terms").ok);
  EXPECT_EQ(app.dir().read("terms-accepted"), "1");
  EXPECT_EQ(app.dir().read("memory.md"), "");
  for (const char* name : {"agents.json", "memory.md", "terms-accepted"}) {
    struct stat info;
    ASSERT_EQ(::stat((app.data_dir() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  // No temporary files are left behind.
  EXPECT_EQ(testing::snapshot_files(app.data_dir()), "agents.json=" + app.dir().read("agents.json") +
                                                          "\nmemory.md=\nterms-accepted=1\n");
}

TEST(Stores, TermsAcceptedByAnyEntry) {
  FakeApp app;
  std::filesystem::create_directory(app.data_dir() / "terms-accepted");
  EXPECT_EQ(call_command(app.handle(), "terms_accepted").json, "true");
}

TEST(Usage, MonthText) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "1970-01"},          {0, "1970-01"},           {951868799, "2000-02"},
      {946641600, "1999-12"},   {1798761599, "2026-12"},  {1798761600, "2027-01"},
      {253402300799, "9999-12"}, {253402300800, "10000-01"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(month_text(seconds), text) << seconds;
}

TEST(Usage, NewMonthResetsServedBytesWithoutWriting) {
  FakeApp app;
  const std::int64_t december = 1798761599, january = 1798761600;
  const std::string stored = R"({"monthStart":"2026-12","bytesServed":5000,"modelBytes":99})";
  app.dir().write("usage.json", stored);
  Usage same = load_usage(app.data_dir(), december);
  EXPECT_EQ(same.monthStart, "2026-12");
  EXPECT_EQ(same.bytesServed, 5000u);
  EXPECT_EQ(same.modelBytes, 0u);  // measured, not the stored 99
  Usage next = load_usage(app.data_dir(), january);
  EXPECT_EQ(next.monthStart, "2027-01");
  EXPECT_EQ(next.bytesServed, 0u);
  EXPECT_EQ(app.dir().read("usage.json"), stored);

  ASSERT_TRUE(add_usage_bytes(app.data_dir(), 0, january));
  EXPECT_EQ(app.dir().read("usage.json"),
            "{\n  \"monthStart\": \"2027-01\",\n  \"bytesServed\": 0,\n  \"modelBytes\": 0\n}");
}

TEST(Usage, AddingSaturatesAndModelBytesCountOnlyFilesInModels) {
  FakeApp app;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  app.dir().write("usage.json", R"({"monthStart":"2026-12","bytesServed":)" + std::to_string(max - 5) + "}");
  auto models = app.data_dir() / "models";
  std::filesystem::create_directories(models / "sub");
  app.dir().write("models/model.gguf", std::string(100, 'm'));
  app.dir().write("models/model.gguf.part", std::string(7, 'p'));
  app.dir().write("models/sub/inner.bin", std::string(1000, 'x'));
  app.dir().write("outside.bin", std::string(500, 'o'));
  std::filesystem::create_symlink(app.data_dir() / "outside.bin", models / "link.bin");
  EXPECT_EQ(models_dir_size(app.data_dir()), 107u);

  ASSERT_TRUE(add_usage_bytes(app.data_dir(), 10, 1798761599));
  auto usage = load_usage(app.data_dir(), 1798761599);
  EXPECT_EQ(usage.bytesServed, max);
  EXPECT_EQ(usage.modelBytes, 107u);
  EXPECT_NE(app.dir().read("usage.json").find("\"modelBytes\": 107"), std::string::npos);

  FakeApp empty;
  EXPECT_EQ(models_dir_size(empty.data_dir()), 0u);
}

TEST(Credentials, NoSecretIsStoredInTheClear) {
  FakeApp app;
  const char* secrets[] = {"sk-ant-SECRET-api-key-0001", "oat-SECRET-subscription-0002", "424242:SECRET-bot-0003",
                           "JOIN-SECRET-0004"};
  ASSERT_TRUE(call_command(app.handle(), "set_provider_accounts",
                           R"({"accounts":[{"provider":"anthropic","authType":"api-key","apiKey":"sk-ant-SECRET-api-key-0001","connectedAt":1},)"
                           R"({"provider":"openai","authType":"subscription-token","token":"oat-SECRET-subscription-0002","connectedAt":2}]})")
                  .ok);
  ASSERT_TRUE(call_command(app.handle(), "telegram_set_config", R"({"botToken":"424242:SECRET-bot-0003"})").ok);
  ASSERT_TRUE(call_command(app.handle(), "org_set", R"({"org":{"orgId":"org-1","joinCode":"JOIN-SECRET-0004"}})").ok);

  const std::string files = testing::snapshot_files(app.data_dir());
  EXPECT_NE(files.find("providers.json"), std::string::npos);
  EXPECT_NE(files.find("telegram.json"), std::string::npos);
  EXPECT_NE(files.find("org.json"), std::string::npos);
  for (const char* secret : secrets) {
    EXPECT_EQ(files.find(secret), std::string::npos) << secret;
    EXPECT_EQ(files.find("SECRET"), std::string::npos);
  }

  // The commands give them back in plain.
  EXPECT_EQ(call_command(app.handle(), "get_provider_accounts").json,
            R"([{"provider":"anthropic","authType":"api-key","apiKey":"sk-ant-SECRET-api-key-0001","connectedAt":1},)"
            R"({"provider":"openai","authType":"subscription-token","token":"oat-SECRET-subscription-0002","connectedAt":2}])");
  EXPECT_EQ(call_command(app.handle(), "telegram_get_token").json, R"("424242:SECRET-bot-0003")");
  EXPECT_EQ(call_command(app.handle(), "org_get").json, R"({"orgId":"org-1","joinCode":"JOIN-SECRET-0004"})");
  // Comparisons work on the plain token: the same token keeps the chat.
  ASSERT_TRUE(call_command(app.handle(), "telegram_set_config", R"({"boundChatId":77})").ok);
  ASSERT_TRUE(call_command(app.handle(), "telegram_set_config", R"({"botToken":"424242:SECRET-bot-0003"})").ok);
  EXPECT_EQ(call_command(app.handle(), "telegram_get_config").json,
            "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u20220003\",\"boundChatId\":77,\"enabled\":false}");
}

TEST(Credentials, PlainValuesWrittenEarlierAreStillRead) {
  FakeApp app;
  app.dir().write("providers.json", R"([{"provider":"openai","authType":"api-key","apiKey":"sk-plain","connectedAt":3}])");
  app.dir().write("telegram.json", R"({"botToken":"99:plain","boundChatId":-5,"enabled":true})");
  app.dir().write("org.json", R"({"orgId":"o","joinCode":"plain-code"})");
  EXPECT_EQ(call_command(app.handle(), "get_provider_accounts").json,
            R"([{"provider":"openai","authType":"api-key","apiKey":"sk-plain","connectedAt":3}])");
  EXPECT_EQ(call_command(app.handle(), "telegram_get_token").json, R"("99:plain")");
  EXPECT_EQ(call_command(app.handle(), "org_get").json, R"({"orgId":"o","joinCode":"plain-code"})");
  // The next write seals them.
  ASSERT_TRUE(call_command(app.handle(), "telegram_set_config", R"({"enabled":false})").ok);
  EXPECT_EQ(app.dir().read("telegram.json").find("99:plain"), std::string::npos);
  EXPECT_EQ(call_command(app.handle(), "telegram_get_config").json,
            "{\"hasToken\":true,\"tokenMasked\":\"\u2022\u2022\u2022\u2022lain\",\"boundChatId\":-5,\"enabled\":false}");
}

TEST(Credentials, ValuesNoKeyCanOpenReadAsABadFileAndMayBeReplaced) {
  FakeApp app;
  // Cut short: no key can open these, so nothing is lost by replacing them.
  const std::string cut = "veska-protected:v1:AAAA";
  app.dir().write("telegram.json", R"({"botToken":")" + cut + R"(","enabled":true})");
  app.dir().write("org.json", R"({"orgId":"o","joinCode":")" + cut + R"("})");
  EXPECT_EQ(call_command(app.handle(), "telegram_get_token").json, R"("")");
  EXPECT_EQ(call_command(app.handle(), "org_get").json, "null");
  EXPECT_TRUE(call_command(app.handle(), "telegram_set_config", R"({"botToken":"1:new"})").ok);
  EXPECT_TRUE(call_command(app.handle(), "org_set", R"({"org":{"orgId":"o","joinCode":"new"}})").ok);
  EXPECT_EQ(call_command(app.handle(), "telegram_get_token").json, R"("1:new")");
  EXPECT_EQ(call_command(app.handle(), "org_get").json, R"({"orgId":"o","joinCode":"new"})");
}

TEST(Credentials, ValuesSealedWithAnotherKeyAreNeverWrittenOver) {
  // The right key (another start's, the Secret Service's) may still open them.
  const std::string other = testing::sealed_with_another_key("SECRET-of-another-key");
  const std::string seed = testing::sealed_with_another_key(std::string(32, '\x07'));
  struct Case {
    const char* file;
    std::string content;
    std::function<Status(const std::filesystem::path&)> write;
  };
  const Case cases[] = {
      {"providers.json", R"([{"provider":"openai","authType":"api-key","apiKey":")" + other + R"(","connectedAt":1}])",
       [](const auto& dir) { return save_provider_accounts(dir, testing::test_store_key(), {}); }},
      {"org.json", R"({"orgId":"o","joinCode":")" + other + R"("})",
       [](const auto& dir) { return save_org(dir, testing::test_store_key(), Org{"o2", "JOIN-2"}); }},
      {"telegram.json", R"({"botToken":")" + other + R"(","enabled":true})",
       [](const auto& dir) { return save_telegram_config(dir, testing::test_store_key(), TelegramConfig{}); }},
      {"telegram.json", R"({"botToken":")" + other + R"(","enabled":true})",
       [](const auto& dir) {
         return update_telegram_config(dir, testing::test_store_key(), std::string("1:new"), false, 5);
       }},
      {"device.key", seed, [](const auto& dir) -> Status {
         auto key = load_or_create_device_key(dir, testing::test_store_key());
         if (!key) return std::move(key).take_error();
         return ok_status();
       }},
  };
  for (const auto& store : cases) {
    FakeApp app;
    app.dir().write(store.file, store.content);
    const Status written = store.write(app.data_dir());
    EXPECT_FALSE(written.ok()) << store.file;
    if (written.ok()) continue;
    EXPECT_NE(written.error().find(store.file), std::string::npos) << written.error();
    EXPECT_NE(written.error().find("left unchanged"), std::string::npos) << written.error();
    EXPECT_EQ(testing::snapshot_files(app.data_dir()), std::string(store.file) + "=" + store.content + "\n")
        << store.file;
  }
}

}  // namespace
}  // namespace veska
