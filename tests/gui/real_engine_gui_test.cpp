// The whole app against the real engine: the llama-server built with the app
// (found beside the executable, with no VESKA_LLAMA_SERVER and nothing on PATH
// standing in) serving a tiny llama model of random weights that the test
// writes with llama.cpp's own gguf-py, whose only sensible answer is "Hello
// from the tiny model." Terms, the engine to "ready", a prompt
// typed in the composer, its answer streamed to the end, then the window
// closed and the server gone; all with another llama.cpp's libraries on the
// library path, which the engine never loads. Saves build/gui-real-engine.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "build_settings.h"
#include "engine/model_catalog.h"
#include "platform/http.h"
#include "platform/process.h"
#include "support/engine_harness.h"
#include "support/fake_control_plane.h"
#include "support/files.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace veska::testing;

namespace {

constexpr auto kLong = std::chrono::seconds(90);
const std::string kComposer = "//textarea[@placeholder=\"Ask Veska anything\u2026\"]";
const std::string kAgree = "//button[normalize-space(.)=\"Agree and start using Veska\"]";

// Writes the model with Debian's own python3 (numpy from python3-numpy).
void write_tiny_model(const fs::path& out) {
  auto writer = veska::platform::spawn_process({
      .program = "/usr/bin/python3",
      .args = {std::string(VESKA_SOURCE_DIR) + "/tests/fixtures/tiny_llama_model.py",
               std::string(VESKA_ENGINE_ENTRY) + "/gguf-py", out.string()},
      .stderr_to_stdout = true,
  });
  ASSERT_TRUE(writer.ok()) << writer.error();
  ASSERT_EQ(writer->wait(), 0) << "writing " << out;
  ASSERT_GT(fs::file_size(out), 1000u);
}

}  // namespace

TEST(RealEngine, AnswersAPromptFromTheShippedServerAndEndsItWithTheWindow) {
  EnginePortLock port_lock;
  TempDir data_home;
  TempDir config_home;
  TempDir empty_bin;
  // Another llama.cpp on the user's library path, as anyone who built their
  // own leaves it: libraries of the engine's names that are not the engine's.
  TempDir foreign_libraries;
  for (const char* name : {"libggml-base.so.0", "libggml.so.0", "libllama.so.0", "libllama-common.so.0",
                           "libllama-server-impl.so", "libmtmd.so.0"}) {
    fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", foreign_libraries / name);
  }
  FakeControlPlane control_plane;
  const fs::path models = data_home / veska::build::kIdentifier / "models";
  fs::create_directories(models);
  // The catalogue's choice depends on the machine's memory: both are the tiny one.
  ASSERT_NO_FATAL_FAILURE(write_tiny_model(models / veska::kModelCatalog[0].file_name));
  fs::copy_file(models / veska::kModelCatalog[0].file_name, models / veska::kModelCatalog[1].file_name);

  auto started = VeskaApp::start({
      .executable = VESKA_EXECUTABLE,
      .data_home = data_home.path(),
      .env = {{"XDG_CONFIG_HOME", config_home.path().string()},
              {"VESKA_LLAMA_SERVER", ""},
              // Only the system's own programs: no llama-server of anyone's.
              {"PATH", empty_bin.path().string() + ":/usr/bin:/bin"},
              {"LD_LIBRARY_PATH", foreign_libraries.path().string()},
              {"VESKA_CONTROL_PLANE_URL", control_plane.base_url()}},
  });
  ASSERT_TRUE(started.ok()) << started.error();
  auto app = std::move(started).value();

  ASSERT_TRUE(app->wait_for("!!document.querySelector('.vk-terms-accept')", kLong));
  auto agree = app->driver().session_command("POST", "/element/" + element_id(*app, kAgree) + "/click", json::object());
  ASSERT_TRUE(agree.ok()) << agree.error();
  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-app-engine')?.textContent.startsWith('Local engine ready')",
                            kLong))
      << app->run("return document.querySelector('.vk-status-line')?.textContent;");
  const json status = app->invoke("engine_status")["resolved"];
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["baseUrl"], "http://127.0.0.1:8317");
  // Only the page, which holds the launch's key, is answered; not another
  // user of the computer, nor a web page in the browser.
  const std::string key = status.value("apiKey", "");
  EXPECT_EQ(key.size(), 64u);
  auto completion = [](std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Content-Type", "application/json");
    auto reply = veska::platform::http::send({.method = "POST",
                                              .url = "http://127.0.0.1:8317/v1/chat/completions",
                                              .headers = std::move(headers),
                                              .body = R"({"messages":[{"role":"user","content":"Hi"}],"max_tokens":1})",
                                              .time_limit = std::chrono::seconds(30)});
    return reply.ok() ? reply->status : -1;
  };
  EXPECT_EQ(completion({}), 401);
  EXPECT_EQ(completion({{"Origin", "https://pages.example"}}), 401);
  EXPECT_EQ(completion({{"Authorization", "Bearer " + key}}), 200);
  // Nor is the key on its command line, which every user may read.
  const auto running = children_named(app->app_pid(), "llama-server");
  ASSERT_EQ(running.size(), 1u);
  const std::string command_line = read_text(fs::path("/proc") / std::to_string(running[0]) / "cmdline");
  EXPECT_NE(command_line.find("--port"), std::string::npos);
  EXPECT_EQ(command_line.find(key), std::string::npos);

  // The server running is the one built with the app, beside the executable.
  const auto servers = children_named(app->app_pid(), "llama-server");
  ASSERT_EQ(servers.size(), 1u);
  const pid_t server = servers[0];
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server) + "/exe"),
            fs::canonical(fs::path(VESKA_EXECUTABLE).parent_path() / "llama-server"));

  // A prompt typed in the composer; the answer streams until the engine ends it
  // (an end of text or the token limit), and then says where it ran.
  auto typed = app->driver().session_command("POST", "/element/" + element_id(*app, kComposer) + "/value",
                                             {{"text", "Hello Veska\uE007"}});
  ASSERT_TRUE(typed.ok()) << typed.error();
  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-route')?.textContent.includes('Local \u00b7 your computer')",
                            kLong))
      << app->run("return document.querySelector('.vk-chat')?.textContent;");
  EXPECT_EQ(app->run("return document.querySelectorAll('.vk-answer.is-pending').length;"), json(0));
  EXPECT_EQ(app->run("return document.querySelector('.vk-user-bubble')?.textContent;"), json("Hello Veska"));
  // The model's one thread of words, streamed a word at a time.
  EXPECT_EQ(app->run("return document.querySelector('.vk-answer')?.textContent.trim();"),
            json("Hello from the tiny model."));
  EXPECT_FALSE(app->run("return document.querySelector('.vk-composer-field').disabled;").get<bool>());
  EXPECT_TRUE(app->save_screenshot(fs::path(VESKA_BINARY_DIR) / "gui-real-engine.png").ok());

  // Closing the window ends the server with the app.
  ASSERT_TRUE(app->close_window_and_wait());
  EXPECT_TRUE(veska::testing::wait_until([&] { return !veska::testing::process_running(server); }, std::chrono::seconds(10)))
      << "llama-server " << server << " outlived the window";
}
