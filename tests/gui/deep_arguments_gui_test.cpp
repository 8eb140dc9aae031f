// Hostile argument shapes sent through the real window: the host answers an
// error and stays up.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

// Calls `cmd` through the page's shim with `member` of its record argument
// holding an array nested `depth` deep, built in the page itself.
json call_with_nested_member(VeskaApp& app, const std::string& cmd, const std::string& key, const json& record,
                             int depth) {
  return app.run(
      "const [cmd, key, record, depth] = arguments;"
      "let deep = [];"
      "for (let i = 1; i < depth; i++) deep = [deep];"
      "const args = {[key]: {...record, unknownMember: deep}};"
      "return window.__VESKA_SHELL__.invoke(cmd, args)"
      "  .then((v) => ({resolved: v === undefined ? null : v}), (e) => ({rejected: e, type: typeof e}));",
      json::array({cmd, key, record, depth}));
}

}  // namespace

TEST(DeepArgumentsGui, DeeplyNestedArgumentsGetAnErrorAndTheHostLives) {
  TempDir data_home;
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = data_home.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto& app = **started;
  const auto data_dir = data_home.path() / veska::build::kIdentifier;

  const json settings = {{"shareCompute", false}, {"onlyWhilePluggedIn", true}, {"onlyWhileIdle", true},
                         {"maxGpuPercent", 60},   {"maxStorageBytes", 1},       {"maxMonthlyBandwidthBytes", 2},
                         {"paused", true}};
  struct Case {
    const char* cmd;
    const char* key;
    json record;
    int depth;
  };
  // WebKit's own web process gives up on messages from about 30,000 levels
  // down (the page crashes, not the host), so the deepest case stays below.
  const Case cases[] = {
      {"org_set", "org", {{"orgId", "o1"}}, 20000},
      {"set_settings", "settings", settings, 25000},
  };
  for (const auto& c : cases) {
    const json reply = call_with_nested_member(app, c.cmd, c.key, c.record, c.depth);
    ASSERT_TRUE(veska::testing::process_running(app.app_pid())) << c.cmd;
    EXPECT_EQ(reply.value("type", ""), "string") << c.cmd << ": " << reply.dump();
    EXPECT_EQ(reply.value("rejected", ""),
              std::string("the arguments of command `") + c.cmd + "` are JSON nested deeper than 512 levels")
        << c.cmd;
  }
  // Nothing was written, and the host still answers.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "org.json"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "settings.json"));
  EXPECT_EQ(app.invoke("org_get"), json({{"resolved", nullptr}}));

  // A shallow unknown member is ignored.
  EXPECT_EQ(call_with_nested_member(app, "org_set", "org", {{"orgId", "o1"}}, 500), json({{"resolved", nullptr}}));
  const json org = app.invoke("org_get");
  EXPECT_EQ(org["resolved"]["orgId"], "o1") << org.dump();
  EXPECT_TRUE(app.close_window_and_wait());
}
