/*
 * Drives engine_status and start_engine through a fake app's command dispatcher. The config finds
 * no server program and has no archive digest, so start fails before any download. The failure is
 * published once as an engine-status event, and a later status call returns that same error
 * payload.
 */
#include <gtest/gtest.h>

#include "engine/engine_config.h"
#include "support/fake_app.h"

using namespace veska;
using namespace veska::testing;

TEST(EngineCommands, StatusAndStartAnswerThroughTheDispatcher) {
  // Without a digest for the archive the run ends before any download.
  HostConfig config;
  // With no digest the run ends before any download, so the URL on port 9 is never contacted.
  config.engine.archive_sha256.clear();
  config.engine.archive_url = "http://127.0.0.1:9/never-contacted.zip";
  config.engine.total_memory_bytes = 8ULL << 30;
  // No variable, and a search path that does not exist, so no server program is found.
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
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "engine-status");
  EXPECT_EQ(nlohmann::json::parse(events[0].payload_json), (nlohmann::json{{"state", "error"}, {"detail", error}}));
  // The error state is kept, so status after the failed start repeats the event's payload.
  EXPECT_EQ(call_command(app.handle(), "engine_status").json, events[0].payload_json);
}
