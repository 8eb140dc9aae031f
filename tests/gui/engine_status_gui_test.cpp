// The engine's status as the real window's page receives it, when the engine
// cannot have its port or ends after it was ready.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/process_probe.h"
#include "support/stand_in_engine.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::testing::EnginePortLock;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

using veska::build::kIdentifier;

// The app with a cached model and the stand-in server, its page keeping every
// "engine-status" payload in window.__statuses.
std::unique_ptr<VeskaApp> start_listening_app(const TempDir& temp) {
  auto started = veska::testing::start_with_stand_in_engine({.data_home = temp.path()});
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  if (!started.ok()) return nullptr;
  auto app = std::move(started).value();
  const auto listening = app->driver().execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__statuses = [];"
      "const handler = window.__VESKA_SHELL__.transformCallback((e) => window.__statuses.push(e.payload));"
      "window.__VESKA_SHELL__.invoke('plugin:event|listen',"
      "  {event: 'engine-status', target: {kind: 'Any'}, handler}).then(done, done);");
  EXPECT_TRUE(listening.ok());
  return app;
}

// Another program's server on the engine's port, healthy, counting what it is sent.
class ForeignServer {
 public:
  ForeignServer() {
    server_.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok"})", "application/json");
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      ++prompts;
      res.set_content("{}", "application/json");
    });
    // As any server binds (SO_REUSEADDR), so that closing connections of the
    // servers before it on the port do not keep it out; this httplib's own
    // default, SO_REUSEPORT alone, does not get past them.
    server_.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    bound_ = server_.bind_to_port("127.0.0.1", 8317);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ForeignServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  std::atomic<int> prompts = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

}  // namespace

TEST(EngineStatusGui, APortHeldByAnotherProgramIsNamedAndThatProgramIsNeverTheEngine) {
  EnginePortLock port_lock;
  ForeignServer foreign;
  ASSERT_TRUE(foreign.bound()) << "port 8317 is taken already";
  TempDir temp;
  auto app = start_listening_app(temp);
  ASSERT_NE(app, nullptr);

  // The program is named, so that the user knows what to close.
  const std::string held = "port 8317 is in use by another program, " +
                           std::filesystem::read_symlink("/proc/self/exe").filename().string() + " (process " +
                           std::to_string(::getpid()) + "): close it and start the engine again";
  EXPECT_EQ(app->invoke("start_engine"), json({{"rejected", held}, {"type", "string"}}));
  EXPECT_EQ(app->invoke("engine_status"), json({{"resolved", {{"state", "error"}, {"detail", held}}}}));
  EXPECT_TRUE(app->wait_for("window.__statuses.some((s) => s.state === 'error')"));
  EXPECT_EQ(app->run("return window.__statuses.filter((s) => s.state === 'ready').length;"), json(0));
  // Nothing was started to fight over the port.
  EXPECT_TRUE(veska::testing::children_named(app->app_pid(), "fake_llama_server").empty());
  EXPECT_EQ(foreign.prompts, 0);
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(EngineStatusGui, AnEngineThatEndsIsReportedAndStartsAgain) {
  EnginePortLock port_lock;
  TempDir temp;
  auto app = start_listening_app(temp);
  ASSERT_NE(app, nullptr);
  const json ready = app->invoke("start_engine");
  ASSERT_EQ(ready.value("/resolved/state"_json_pointer, ""), "ready") << ready;
  const auto servers = veska::testing::children_named(app->app_pid(), "fake_llama_server");
  ASSERT_EQ(servers.size(), 1u);

  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
  ASSERT_TRUE(app->wait_for("window.__statuses.some((s) => s.state === 'error')"))
      << app->run("return window.__statuses;");
  const auto log = temp.path() / kIdentifier / "engine.log";
  const json expected = {{"state", "error"},
                         {"detail", "llama-server was ended by signal 9 (Killed). Its last output:\n"
                                    "main: server is listening on http://127.0.0.1:8317\n"
                                    "(full log: " + log.string() + ")"}};
  EXPECT_EQ(app->run("return window.__statuses[window.__statuses.length - 1];"), expected);
  EXPECT_EQ(app->invoke("engine_status"), json({{"resolved", expected}}));

  // The page can start it again, under a key of its own.
  json again = app->invoke("start_engine");
  EXPECT_NE(again.value("/resolved/apiKey"_json_pointer, ""), ready.value("/resolved/apiKey"_json_pointer, ""));
  again["resolved"].erase("apiKey");
  json ready_without_key = ready;
  ready_without_key["resolved"].erase("apiKey");
  EXPECT_EQ(again, ready_without_key);
  const auto restarted = veska::testing::children_named(app->app_pid(), "fake_llama_server");
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_NE(restarted[0], servers[0]);
  EXPECT_TRUE(app->close_window_and_wait());
  EXPECT_TRUE(veska::testing::wait_until([&] { return !veska::testing::process_running(restarted[0]); }));
}

TEST(EngineStatusGui, AnotherWindowsEngineOnThePortIsWaitedOutAndThisEngineStartsOnceThatWindowCloses) {
  EnginePortLock port_lock;
  TempDir first_home;
  TempDir second_home;
  auto first = start_listening_app(first_home);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->invoke("start_engine").value("/resolved/state"_json_pointer, ""), "ready");

  auto second = start_listening_app(second_home);
  ASSERT_NE(second, nullptr);
  second->run(
      "window.__VESKA_SHELL__.invoke('start_engine', {}).then((v) => { window.__started = v; },"
      "  (e) => { window.__started = {rejected: e}; });");
  ASSERT_TRUE(second->wait_for("window.__statuses.some((s) => s.state === 'starting' && "
                               "(s.detail ?? '').includes('another Veska window'))"))
      << second->run("return window.__statuses;");
  EXPECT_EQ(second->run("return window.__started ?? null;"), json(nullptr));
  EXPECT_TRUE(veska::testing::children_named(second->app_pid(), "fake_llama_server").empty());

  // Closing the first window frees the port; the second's engine starts by itself.
  ASSERT_TRUE(first->close_window_and_wait());
  ASSERT_TRUE(second->wait_for("window.__started?.state === 'ready'")) << second->run("return window.__started;");
  EXPECT_EQ(veska::testing::children_named(second->app_pid(), "fake_llama_server").size(), 1u);
  EXPECT_EQ(second->run("return window.__statuses.filter((s) => s.state === 'error').length;"), json(0));
  EXPECT_TRUE(second->close_window_and_wait());
}
