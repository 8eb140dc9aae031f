// The real window under Xvfb, driven through WebKitWebDriver.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using namespace veska;
using veska::testing::TempDir;
using veska::testing::VeskaApp;
using nlohmann::json;

namespace {

constexpr const char* kIdentifier = "app.veska.desktop";

std::unique_ptr<VeskaApp> start_app(const std::filesystem::path& data_home) {
  auto app = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = data_home, .env = {}});
  EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error());
  return app.ok() ? std::move(app).value() : nullptr;
}

}  // namespace

TEST(ShellGui, WindowPageAndBridge) {
  TempDir temp;
  auto app = start_app(temp.path());
  ASSERT_TRUE(app);

  // The one window "main", titled "Veska", opens at 1100x760.
  EXPECT_EQ(app->invoke("plugin:window|get_all_windows"), json({{"resolved", {"main"}}}));
  EXPECT_EQ(app->invoke("plugin:window|title"), json({{"resolved", "Veska"}}));
  auto rect = app->driver().session_command("GET", "/window/rect");
  ASSERT_TRUE(rect.ok()) << rect.error();
  EXPECT_EQ(*rect, json({{"x", 0}, {"y", 0}, {"width", 1100}, {"height", 760}}));
  EXPECT_EQ(app->run("return [window.innerWidth, window.innerHeight];"), json({1100, 760}));

  EXPECT_TRUE(app->wait_for("document.getElementById('root').childElementCount > 0"));
  // The screenshot once the page shows text (its first screen has loaded).
  EXPECT_TRUE(app->wait_for("document.body.innerText.trim().length > 0"));
  EXPECT_TRUE(app->save_screenshot(std::filesystem::path(VESKA_BINARY_DIR) / "gui-window.png").ok());

  // It cannot be made smaller than 720x520.
  auto shrunk = app->driver().session_command("POST", "/window/rect", {{"width", 300}, {"height", 200}});
  EXPECT_TRUE(app->wait_for("window.innerWidth === 720 && window.innerHeight === 520"))
      << app->run("return [window.innerWidth, window.innerHeight];");

  // Every request of the page went to the app's own scheme.
  const json urls = app->run(
      "return [location.href]"
      ".concat(performance.getEntriesByType('resource').map((e) => e.name))"
      ".concat([...document.querySelectorAll('script[src], link[href], img[src]')].map((e) => e.src || e.href));");
  ASSERT_TRUE(urls.is_array() && urls.size() >= 2) << urls;  // the document and at least its script
  for (const auto& url : urls) EXPECT_TRUE(url.get<std::string>().starts_with("veska://localhost/")) << url;
  EXPECT_EQ(app->run("return location.href;"), json("veska://localhost/index.html"));
  EXPECT_TRUE(app->wait_for("document.getElementById('root').childElementCount > 0"));

  // Commands round-trip through the real bridge; unknown names are refused.
  EXPECT_EQ(app->post("terms_accepted"), json({{"ok", true}, {"value", false}}));
  EXPECT_EQ(app->post("engine_status"), json({{"ok", true}, {"value", {{"state", "stopped"}}}}));
  EXPECT_EQ(app->invoke("memory_write", {{"content", "remember ✓"}}), json({{"resolved", nullptr}}));
  EXPECT_EQ(app->invoke("memory_read"), json({{"resolved", "remember ✓"}}));
  EXPECT_EQ(app->post("nope"), json({{"ok", false}, {"error", "Command nope not found"}}));
  EXPECT_EQ(app->invoke("nope"), json({{"rejected", "Command nope not found"}, {"type", "string"}}));

  // The drag region's two operations are granted; operations outside the
  // window's permission set are refused.
  EXPECT_EQ(app->invoke("plugin:window|start_dragging"), json({{"resolved", nullptr}}));
  EXPECT_EQ(app->invoke("plugin:window|is_maximized"), json({{"resolved", false}}));
  EXPECT_EQ(app->invoke("plugin:window|create", {{"options", {{"label", "second"}}}}),
            json({{"rejected", "plugin:window|create not allowed"}, {"type", "string"}}));

  // An event emitted from a worker thread reaches a listener in the page.
  auto listened = app->driver().execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__got = [];"
      "const handler = window.__VESKA_SHELL__.transformCallback((e) => window.__got.push(e));"
      "window.__VESKA_SHELL__.invoke('plugin:event|listen', {event: 'gui-check', target: {kind: 'Any'}, handler})"
      "  .then(done, (e) => done({error: e}));");
  ASSERT_TRUE(listened.ok() && listened->is_number_unsigned()) << (listened ? listened->dump() : listened.error());
  const json payload = {{"n", 1}, {"text", "grüße ✓ \"quoted\" </script>"}, {"list", {1, nullptr, true}}};
  EXPECT_EQ(app->invoke("automation_emit_from_worker", {{"event", "gui-check"}, {"payload", payload}}),
            json({{"resolved", payload}}));
  ASSERT_TRUE(app->wait_for("window.__got.length === 1"));
  EXPECT_EQ(app->run("return window.__got[0];"), json({{"event", "gui-check"}, {"id", *listened}, {"payload", payload}}));
  // After unlistening, the next event is not delivered.
  EXPECT_EQ(app->run("window.__VESKA_EVENTS__.unregisterListener('gui-check', arguments[0]); return true;",
                     json::array({*listened})),
            json(true));
  EXPECT_EQ(app->invoke("plugin:event|unlisten", {{"event", "gui-check"}, {"eventId", *listened}}),
            json({{"resolved", nullptr}}));
  EXPECT_EQ(app->invoke("automation_emit_from_worker", {{"event", "gui-check"}, {"payload", 2}}),
            json({{"resolved", 2}}));
  EXPECT_EQ(app->run("return window.__got.length;"), json(1));

  // Navigations away from the app are refused: the page stays.
  ASSERT_EQ(app->run("window.__marker = 42; return true;"), json(true));
  ASSERT_EQ(app->run("location.href = 'https://example.com/'; return true;"), json(true));
  // A refused navigation never finishes loading, so the driver's navigation
  // gives up after its page-load limit; by then the first one was decided too.
  ASSERT_TRUE(app->driver().session_command("POST", "/timeouts", {{"pageLoad", 2000}}).ok());
  (void)app->driver().session_command("POST", "/url", {{"url", "https://example.com/"}});
  (void)app->driver().session_command("POST", "/url", {{"url", "file:///etc/hostname"}});
  EXPECT_EQ(app->run("return window.open('https://example.com/') === null;"), json(true));
  EXPECT_EQ(app->run("return [location.href, window.__marker];"), json({"veska://localhost/index.html", 42}));

  // The data folder exists, private to the user.
  struct stat info {};
  ASSERT_EQ(::stat((temp.path() / kIdentifier).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Closing the window ends the process.
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(ShellGui, AutomationIsRefusedWithoutTheFlag) {
  TempDir temp;
  // With the flag a session opens within a few seconds; without it none ever does.
  auto app = VeskaApp::start({.executable = VESKA_EXECUTABLE,
                              .data_home = temp.path(),
                              .env = {},
                              .args = {},
                              .session_timeout = std::chrono::seconds(15)});
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().find("new session"), std::string::npos) << app.error();
}

TEST(ShellGui, LocalStorageSurvivesARestart) {
  TempDir temp;
  {
    auto app = start_app(temp.path());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run("return localStorage.getItem('veska.gui.check');"), json(nullptr));
    EXPECT_EQ(app->run("localStorage.setItem('veska.gui.check', 'kept ✓'); return true;"), json(true));
    ASSERT_TRUE(app->close_window_and_wait());
  }
  auto app = start_app(temp.path());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run("return localStorage.getItem('veska.gui.check');"), json("kept ✓"));
}

namespace {

struct Outcome {
  int status;
  std::string error_output;
};

// Runs the executable without the driver and collects what it writes to stderr.
Outcome run_directly(const std::filesystem::path& temp, std::vector<std::pair<std::string, std::string>> env) {
  auto overlay = veska::testing::headless_environment(temp);
  std::erase_if(overlay, [&](const auto& entry) {
    return std::any_of(env.begin(), env.end(), [&](const auto& own) { return own.first == entry.first; });
  });
  overlay.insert(overlay.end(), env.begin(), env.end());
  auto child = platform::spawn_process(
      {.program = VESKA_EXECUTABLE, .args = {}, .env_overlay = std::move(overlay), .pipe_stderr = true});
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return {-1, child.error()};
  // The web view's helper processes inherit the pipe and may hold it open a
  // while after the app has gone, so read what is there once it has ended.
  const int fd = child->take_stderr();
  const int status = child->wait();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return {status, output};
}

}  // namespace

TEST(ShellGui, DataFolderFailuresAreFatal) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests run under xvfb-run (scripts/test.sh)";
  TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  const auto no_folder = run_directly(temp.path(), {{"XDG_DATA_HOME", ""}, {"HOME", ""}});
  EXPECT_NE(no_folder.status, 0);
  EXPECT_NE(no_folder.error_output.find("no app data dir"), std::string::npos) << no_folder.error_output;

  const auto under_file = run_directly(temp.path(), {{"XDG_DATA_HOME", (temp.path() / "file").string()}});
  EXPECT_NE(under_file.status, 0);
  EXPECT_NE(under_file.error_output.find("create app data dir: Not a directory (os error 20)"), std::string::npos)
      << under_file.error_output;
}

TEST(ShellGui, ClosingTheWindowKillsTheRunningEngine) {
  TempDir temp;
  // A cached model and a stand-in server let the real start_engine launch.
  const auto data = temp.path() / kIdentifier;
  std::filesystem::create_directories(data / "models");
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  for (const char* file : {"Qwen3-8B-Q4_K_M.gguf", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"}) {
    std::ofstream(data / "models" / file) << "gguf";
  }
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE,
                                  .data_home = temp.path(),
                                  .env = {{"VESKA_LLAMA_SERVER", VESKA_FIXTURES_DIR "/fake_llama_server"}}});
  ASSERT_TRUE(started.ok()) << started.error();
  auto app = std::move(started).value();

  // The engine's status changes reach the page as events from the engine's task.
  ASSERT_TRUE(app->driver()
                  .execute_async("const done = arguments[arguments.length - 1];"
                                 "window.__status = [];"
                                 "const handler = window.__VESKA_SHELL__.transformCallback("
                                 "  (e) => window.__status.push(e.payload.state));"
                                 "window.__VESKA_SHELL__.invoke('plugin:event|listen',"
                                 "  {event: 'engine-status', target: {kind: 'Any'}, handler}).then(done, done);")
                  .ok());
  const json engine = app->invoke("start_engine");
  ASSERT_EQ(engine["resolved"]["state"], "ready") << engine;
  EXPECT_TRUE(app->wait_for("window.__status.includes('ready')")) << app->run("return window.__status;");

  const auto servers = veska::testing::children_named(app->app_pid(), "fake_llama_server");
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_TRUE(veska::test::process_running(servers[0]));
  // Should the app fail to stop it, the test does, so no server outlives it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (veska::test::process_running(pid)) ::kill(pid, SIGKILL);
    }
  } reaper{servers[0]};

  EXPECT_TRUE(app->close_window_and_wait());
  EXPECT_TRUE(veska::test::wait_until([&] { return !veska::test::process_running(servers[0]); }));
}
