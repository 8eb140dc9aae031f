/*
 * Drives the engine commands through call_command on a FakeApp built from a HostConfig. It checks
 * the replies, the engine-status events sent and what engine_status answers afterwards. In one
 * case no server binary can be found; in the other a fixture server runs with a clock whose sleep
 * throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/engine_config.h"
#include "engine/engine_launch.h"
#include "support/engine_harness.h"
#include "support/fake_app.h"

using namespace veska;
using namespace veska::testing;

TEST(EngineCommands, StatusAndStartAnswerThroughTheDispatcher) {
  // Without a digest for the archive the run ends before any download.
  HostConfig config;
  config.engine.archive_sha256.clear();
  config.engine.archive_url = "http://127.0.0.1:9/never-contacted.zip";
  config.engine.total_memory_bytes = 8ULL << 30;
  // No configured server and a search path that does not exist, so no binary can be found.
  config.engine.llama_server = std::nullopt;
  config.engine.search_path = "/nonexistent";
  FakeApp app(std::move(config));
  auto status = call_command(app.handle(), "engine_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.json, R"({"state":"stopped"})");

  auto started = call_command(app.handle(), "start_engine");
  ASSERT_FALSE(started.ok);
  auto error = nlohmann::json::parse(started.json).get<std::string>();
  EXPECT_EQ(error, "no llama-server found: install llama.cpp's llama-server or set VESKA_LLAMA_SERVER");
  auto events = app.context().events();
  // The failed start sends exactly one event, and engine_status then repeats its payload.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "engine-status");
  EXPECT_EQ(nlohmann::json::parse(events[0].payload_json), (nlohmann::json{{"state", "error"}, {"detail", error}}));
  EXPECT_EQ(call_command(app.handle(), "engine_status").json, events[0].payload_json);
}

namespace {

// A clock that breaks on the health wait's first pause.
class BrokenClock final : public platform::Clock {
 public:
  // Real time is kept for readings; only pausing breaks.
  std::int64_t now_ms() const override { return platform::system_clock().now_ms(); }
  void sleep_for(std::chrono::milliseconds) override { throw std::runtime_error("the clock broke"); }
};

}  // namespace

TEST(EngineCommands, AnExceptionEndsTheRunWithAnErrorStatusAndTheDispatcherRepliesIt) {
  BrokenClock clock;
  HostConfig config;
  // Runs the fixture server on a free loopback port, with catalogue models placed so that the
  // start reaches the health wait.
  config.engine.llama_server = std::string(VESKA_FIXTURES_DIR) + "/fake_llama_server";
  config.engine.total_memory_bytes = 8ULL << 30;
  config.engine.port = free_loopback_port();
  config.engine.clock = &clock;
  FakeApp app(std::move(config));
  place_catalogue_models(app.data_dir());

  // Twice: the first run, ended by the exception, must not leave the engine
  // marked as starting, or the second call would only get the status back.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto started = call_command(app.handle(), "start_engine");
    EXPECT_FALSE(started.ok);
    // The reply carries the exception's message, while the event and the status carry a fixed
    // text.
    EXPECT_EQ(nlohmann::json::parse(started.json), "the clock broke");
    const nlohmann::json cut_short = {{"state", "error"}, {"detail", "the engine routine stopped unexpectedly"}};
    EXPECT_EQ(nlohmann::json::parse(app.context().events().back().payload_json), cut_short);
    EXPECT_EQ(nlohmann::json::parse(call_command(app.handle(), "engine_status").json), cut_short);
  }
  // Stops any engine process the runs left behind.
  stop_engine_process(app.state()->engine);
}
