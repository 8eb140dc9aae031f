// The real window under Xvfb, driven through WebKitWebDriver.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/process_probe.h"
#include "support/stand_in_engine.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using namespace veska;
using veska::testing::EnginePortLock;
using veska::testing::TempDir;
using veska::testing::VeskaApp;
using nlohmann::json;

namespace {

using veska::build::kIdentifier;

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
  using ordered = nlohmann::ordered_json;
  EXPECT_EQ(app->invoke_ordered("terms_accepted"), ordered({{"resolved", false}}));
  EXPECT_EQ(app->invoke_ordered("engine_status"), ordered({{"resolved", {{"state", "stopped"}}}}));
  EXPECT_EQ(app->invoke("memory_write", {{"content", "remember ✓"}}), json({{"resolved", nullptr}}));
  EXPECT_EQ(app->invoke("memory_read"), json({{"resolved", "remember ✓"}}));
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

TEST(ShellGui, ClosingTheWindowKillsTheRunningEngine) {
  EnginePortLock port_lock;
  TempDir temp;
  // A cached model and a stand-in server let the real start_engine launch.
  auto started = veska::testing::start_with_stand_in_engine({.data_home = temp.path()});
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
  ASSERT_TRUE(veska::testing::process_running(servers[0]));
  // Should the app fail to stop it, the test does, so no server outlives it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (veska::testing::process_running(pid)) ::kill(pid, SIGKILL);
    }
  } reaper{servers[0]};

  EXPECT_TRUE(app->close_window_and_wait());
  EXPECT_TRUE(veska::testing::wait_until([&] { return !veska::testing::process_running(servers[0]); }));
}

TEST(ShellGui, RepliesKeepTheMemberOrderTheHostWrote) {
  TempDir temp;
  auto app = start_app(temp.path());
  ASSERT_TRUE(app);
  using ordered = nlohmann::ordered_json;
  ASSERT_EQ(app->invoke("mcp_set_servers",
                        {{"servers",
                          {{{"id", "files"},
                            {"command", "npx"},
                            {"args", {"-y", "server"}},
                            {"env", {{"ZETA", "1"}, {"ALPHA", "2"}, {"MIDDLE", "3"}, {"BETA", "4"}}},
                            {"enabled", false}}}}}),
            json({{"resolved", nullptr}}));
  const ordered settings = {{"resolved",
                             {{"shareCompute", true},
                              {"onlyWhilePluggedIn", true},
                              {"onlyWhileIdle", true},
                              {"maxGpuPercent", 40},
                              {"maxStorageBytes", 21474836480},
                              {"maxMonthlyBandwidthBytes", 53687091200},
                              {"paused", false}}}};
  const ordered servers = {{"resolved",
                            {{{"id", "files"},
                              {"command", "npx"},
                              {"args", {"-y", "server"}},
                              {"env", {{"ALPHA", ""}, {"BETA", ""}, {"MIDDLE", ""}, {"ZETA", ""}}},
                              {"enabled", false}}}}};
  // The same call answers the same text every time, members as the host wrote them.
  for (int call = 0; call < 5; ++call) {
    EXPECT_EQ(app->invoke_ordered("get_settings"), settings) << "call " << call;
    EXPECT_EQ(app->invoke_ordered("mcp_get_servers"), servers) << "call " << call;
  }
}

TEST(ShellGui, OnlyTheTopFrameReachesTheBridge) {
  TempDir temp;
  auto app = start_app(temp.path());
  ASSERT_TRUE(app);
  ASSERT_EQ(app->invoke("telegram_set_config", {{"botToken", "5550:FRAME-SECRET"}}), json({{"resolved", nullptr}}));
  const std::string refused = R"({"ok":false,"error":"the bridge is only open to the app's own page"})";
  // A subframe of the app's own origin posts on its own channel, from the top
  // frame's script and from its own.
  const std::string ask =
      "return w.webkit.messageHandlers.veska.postMessage({cmd: 'telegram_get_token', args: {}})"
      "  .then((r) => r, (e) => ({thrown: String(e)}));";
  ASSERT_EQ(app->run("const f = document.createElement('iframe'); f.id = 'sub'; document.body.append(f);"
                     "return !!f.contentWindow.webkit;"),
            json(true));
  EXPECT_EQ(app->run("const w = document.getElementById('sub').contentWindow;" + ask), json(refused));
  auto frame = app->driver().session_command("POST", "/element", {{"using", "css selector"}, {"value", "#sub"}});
  ASSERT_TRUE(frame.ok()) << frame.error();
  ASSERT_TRUE(app->driver().session_command("POST", "/frame", {{"id", *frame}}).ok());
  EXPECT_EQ(app->run("return window.top !== window;"), json(true));
  EXPECT_EQ(app->run("const w = window;" + ask), json(refused));
  // The top frame's shim is the page's only way in; its key is nowhere to be read.
  EXPECT_EQ(app->run("return typeof window.__VESKA_SHELL__;"), json("undefined"));
  ASSERT_TRUE(app->driver().session_command("POST", "/frame/parent", json::object()).ok());
  // Page scripts that watch what is written as JSON never see the shim's key.
  EXPECT_EQ(app->run(R"JS(
    const seen = [];
    const original = JSON.stringify;
    JSON.stringify = function (...values) { seen.push(values[0]); return original.apply(this, values); };
    Object.defineProperty(Object.prototype, "toJSON", {
      configurable: true, value: function () { seen.push(this); return Object.assign({}, this); } });
    return window.__VESKA_SHELL__.invoke("memory_write", { content: "watched" }).finally(() => {
      delete Object.prototype.toJSON;
      JSON.stringify = original;
    }).then(() => seen.filter((v) => v && typeof v === "object" && "key" in v).length);
  )JS"),
            json(0));
  EXPECT_EQ(app->invoke("memory_read"), json({{"resolved", "watched"}}));
  // The top frame's page reaches it only through its shim.
  EXPECT_EQ(app->post("telegram_get_token"), json(refused));
  EXPECT_EQ(app->invoke("telegram_get_token"), json({{"resolved", "5550:FRAME-SECRET"}}));
}

TEST(ShellGui, AMessageWithALoneSurrogateIsRefusedWithItsReason) {
  TempDir temp;
  auto app = start_app(temp.path());
  ASSERT_TRUE(app);
  const json lone = {{"rejected", "invalid bridge message: it holds a lone surrogate, which is not valid Unicode text"},
                     {"type", "string"}};
  // In an argument, in a member no command reads, and in the name.
  EXPECT_EQ(app->run("return window.__VESKA_SHELL__.invoke('memory_write', {content: 'a\\uD800b'})"
                     "  .then((v) => ({resolved: v ?? null}), (e) => ({rejected: e, type: typeof e}));"),
            lone);
  EXPECT_EQ(app->run("return window.__VESKA_SHELL__.invoke('get_settings', {ignored: ['\\uDC00']})"
                     "  .then((v) => ({resolved: v ?? null}), (e) => ({rejected: e, type: typeof e}));"),
            lone);
  EXPECT_EQ(app->run("return window.__VESKA_SHELL__.invoke('get_settings\\uD83D')"
                     "  .then((v) => ({resolved: v ?? null}), (e) => ({rejected: e, type: typeof e}));"),
            lone);
  // A whole pair is ordinary text.
  EXPECT_EQ(app->run("return window.__VESKA_SHELL__.invoke('memory_write', {content: '\\uD83D\\uDE00'})"
                     "  .then((v) => ({resolved: v ?? null}), (e) => ({rejected: e, type: typeof e}));"),
            json({{"resolved", nullptr}}));
  EXPECT_EQ(app->invoke("memory_read"), json({{"resolved", "\U0001F600"}}));
  // Arguments that JSON cannot hold reject the call with a text, as every failure does.
  EXPECT_EQ(app->run("return window.__VESKA_SHELL__.invoke('memory_write', {content: 10n})"
                     "  .then(() => 'resolved', (e) => typeof e);"),
            json("string"));
}

TEST(ShellGui, TheMainFrameStaysOnTheStartPage) {
  TempDir temp;
  auto app = start_app(temp.path());
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_for("document.getElementById('root').childElementCount > 0"));
  ASSERT_EQ(app->run(R"JS(
    window.__marker = 42;
    const links = document.createElement("div");
    links.id = "gui-links";
    links.style = "position:fixed;left:0;top:0;z-index:99999;background:white";
    for (const [id, href] of [["relative", "notes.md"], ["blank", ""], ["start", "index.html"],
                              ["own", "veska://localhost/notes.md"], ["data", "data:text/html,<p>x</p>"]]) {
      const a = Object.assign(document.createElement("a"), { id, href, textContent: id + " " });
      links.append(a);
    }
    document.body.append(links);
    return true;
  )JS"),
            json(true));
  // Links clicked as the user clicks them, then the same addresses set from script.
  for (const char* id : {"relative", "blank", "start", "own", "data"}) {
    auto found = app->driver().session_command("POST", "/element", {{"using", "css selector"}, {"value", "#" + std::string(id)}});
    ASSERT_TRUE(found.ok()) << found.error();
    const std::string element = (*found)["element-6066-11e4-a52e-4f735466cecf"].get<std::string>();
    (void)app->driver().session_command("POST", "/element/" + element + "/click", json::object());
    EXPECT_EQ(app->run("return [location.href, window.__marker];"), json({"veska://localhost/index.html", 42})) << id;
  }
  ASSERT_TRUE(app->driver().session_command("POST", "/timeouts", {{"pageLoad", 2000}}).ok());
  for (const char* script : {"location.href = 'notes.md';", "location.href = '';", "location.assign('index.html');",
                             "const f = document.createElement('form'); f.action = 'index.html';"
                             " document.body.append(f); f.submit();"}) {
    ASSERT_EQ(app->run(std::string(script) + " return true;"), json(true)) << script;
    // A refused navigation never finishes loading; the driver's own navigation
    // afterwards waits until the one before it was decided.
    (void)app->driver().session_command("POST", "/url", {{"url", "veska://localhost/notes.md"}});
    EXPECT_EQ(app->run("return [location.href, window.__marker];"), json({"veska://localhost/index.html", 42}))
        << script;
  }
  // The bridge still answers the page that stayed.
  EXPECT_EQ(app->invoke("terms_accepted"), json({{"resolved", false}}));
  // The page may still reload itself.
  ASSERT_EQ(app->run("location.reload(); return true;"), json(true));
  EXPECT_TRUE(app->wait_for("window.__marker === undefined && document.readyState === 'complete' && !!window.__VESKA_SHELL__"));
  EXPECT_EQ(app->run("return location.href;"), json("veska://localhost/index.html"));
  EXPECT_EQ(app->invoke("terms_accepted"), json({{"resolved", false}}));
}
