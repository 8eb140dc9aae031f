/*
 * Unit checks of the local engine's separate pieces. They cover GPU layer and thread counts, model
 * choice by memory, download progress and its announcements, and status JSON and events. They also
 * cover which files count as cached models, where the server program is looked for, and how a
 * download writes and leaves its files. Finally they cover the texts shown when the server ends or
 * its port is held. Most cases are tables run through one pure function. The lookup and download
 * checks build real folders and a loopback HTTP server in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine.h"
#include "engine/engine_config.h"
#include "engine/engine_install.h"
#include "engine/engine_launch.h"
#include "engine/engine_port.h"
#include "engine/local_engine.h"
#include "engine/model_catalog.h"
#include "engine/server_arguments.h"
#include "engine/server_end_text.h"
#include "support/engine_harness.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

using namespace veska;
using namespace veska::testing;
namespace fs = std::filesystem;

TEST(EngineParts, GpuLayersFollowTheSetting) {
  // Layers are the percent minus one, kept between 8 and 99. So 40 gives 39, 9 and 0 give 8, and
  // 101 and 4000000000 give 99.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 8}, {9, 8}, {10, 9}, {40, 39}, {100, 99}, {101, 99}, {4000000000u, 99}};
  for (auto [percent, layers] : cases) EXPECT_EQ(gpu_layers(percent), layers) << percent;
}

TEST(EngineParts, ModelChoiceByMemory) {
  // 17179869184, which is 16 GiB, is the least memory that picks the 8B model. One byte less,
  // 16000000000 or 0 all pick the 4B model.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {17179869184ULL, "qwen3-8b-q4"}, {17179869183ULL, "qwen3-4b-q4"}, {16000000000ULL, "qwen3-4b-q4"},
      {4ULL << 30, "qwen3-4b-q4"},     {64ULL << 30, "qwen3-8b-q4"},    {0, "qwen3-4b-q4"}};
  for (auto [memory, id] : cases) EXPECT_EQ(choose_model(memory).id, id) << memory;
}

TEST(EngineParts, ProgressText) {
  // Sizes are decimal GB with one decimal place. 5027350208 gives 5.0, 60000000 rounds up to 0.1,
  // and 2497280256 gives 2.5.
  EXPECT_EQ(progress_text(42, 5027350208ULL), "42% of 5.0 GB");
  EXPECT_EQ(progress_text(2, 60000000), "2% of 0.1 GB");
  EXPECT_EQ(progress_text(100, 2497280256ULL), "100% of 2.5 GB");
}

// advance adds the bytes received and returns the percent only when it is at least two points
// above the last one announced.
TEST(EngineParts, ProgressIsAnnouncedEveryTwoPercent) {
  auto announced = [](std::uint64_t total, const std::vector<std::uint64_t>& pieces) {
    DownloadProgress progress(total);
    std::vector<std::uint64_t> out;
    for (auto piece : pieces) {
      if (auto pct = progress.advance(piece)) out.push_back(*pct);
    }
    return out;
  };
  std::vector<std::uint64_t> every_2;
  for (std::uint64_t pct = 2; pct <= 100; pct += 2) every_2.push_back(pct);
  // A hundred single-byte steps of 100 announce 2, 4 and so on up to 100, fifty values.
  EXPECT_EQ(announced(100, std::vector<std::uint64_t>(100, 1)), every_2);
  // After 97 and 99 the last step to 100 is too small to announce.
  EXPECT_EQ(announced(100, {97, 2, 1}), (std::vector<std::uint64_t>{97, 99}));
  EXPECT_EQ(announced(0, {10, 10}), std::vector<std::uint64_t>{});
  // Of 1000 bytes: 5 is 0%, 19 is 1%, 20 reaches 2% and is announced, and the final 980 bring
  // 100%. A total of 0 never announces.
  EXPECT_EQ(announced(1000, {5, 14, 1, 980}), (std::vector<std::uint64_t>{2, 100}));
}

TEST(EngineParts, FixedValuesAndProductDefaults) {
  const EngineConfig defaults;
  // 240 attempts every 500 ms give the server 120000 ms, two minutes, to become healthy.
  EXPECT_EQ(defaults.health_interval, std::chrono::milliseconds(500));
  EXPECT_EQ(defaults.health_attempts, 240);
  EXPECT_EQ(defaults.health_request_timeout, std::chrono::seconds(5));
  EXPECT_EQ(defaults.clock, &platform::system_clock());
  EXPECT_FALSE(defaults.total_memory_bytes.has_value());
  EXPECT_EQ(defaults.archive_url,
            "https://github.com/ggml-org/llama.cpp/releases/download/b10361/llama-b10361-bin-ubuntu-x64.zip");
  EXPECT_EQ(defaults.program_path, "build/bin/llama-server");
  EXPECT_EQ(defaults.model_host, "https://huggingface.co");
  EXPECT_STREQ(kEngineRelease, "b10361");
  EXPECT_EQ(defaults.port, 8317);
  EXPECT_EQ(engine_base_url(defaults.port), "http://127.0.0.1:8317");

  ASSERT_EQ(kModelCatalog.size(), 2u);
  EXPECT_EQ(model_url(kModelCatalog[0], defaults.model_host),
            "https://huggingface.co/Qwen/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf");
  EXPECT_EQ(kModelCatalog[0].file_name, "Qwen3-8B-Q4_K_M.gguf");
  EXPECT_EQ(kModelCatalog[0].min_ram_bytes, 17179869184ULL);
  EXPECT_EQ(model_url(kModelCatalog[1], defaults.model_host),
            "https://huggingface.co/Qwen/Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
  // 8589934592 is 8 GiB, the 4B model's memory floor.
  EXPECT_EQ(kModelCatalog[1].min_ram_bytes, 8589934592ULL);

  // The fixed port 8317, 39 layers and an 8192 context. Two usable processors at full idle give
  // two threads for both -t and -tb.
  EXPECT_EQ(server_arguments("/m/x.gguf", 39, {.usable = 2, .idle_share = 1.0}),
            (std::vector<std::string>{"-m", "/m/x.gguf", "--host", "127.0.0.1", "--port", "8317", "-ngl", "39", "-c",
                                      "8192", "--jinja", "--no-webui", "-t", "2", "-tb", "2"}));
}

TEST(EngineParts, TheServerGetsAThreadForEachFreeProcessorAndOneMore) {
  struct Case {
    ProcessorRoom room;
    std::string threads;
  };
  // The cases show threads equal to free processors plus one, kept within the usable count. For
  // example, 8 at half idle gives 4 + 1 = 5, and 8 fully idle gives 9, capped to 8. The count is
  // raised to 2 when at least two are usable, and never drops below 1.
  const Case cases[] = {
      {{.usable = 8, .idle_share = 1.0}, "8"},   // an idle machine: every processor
      {{.usable = 8, .idle_share = 0.9}, "8"},   // the window opening beside it
      {{.usable = 8, .idle_share = 0.5}, "5"},   // half of it busy
      {{.usable = 8, .idle_share = 0.0}, "2"},   // a compile on every processor
      {{.usable = 2, .idle_share = 1.0}, "2"},   // confined to two processors
      {{.usable = 2, .idle_share = 0.0}, "2"},
      {{.usable = 1, .idle_share = 0.0}, "1"},
      {{.usable = 0, .idle_share = 1.0}, "1"},
      {{.usable = 8, .idle_share = 7.0}, "8"},   // counters that make no sense
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thread_arguments(c.room), (std::vector<std::string>{"-t", c.threads, "-tb", c.threads}))
        << c.room.usable << " processors, " << c.room.idle_share << " idle";
  }
}

TEST(EngineParts, StatusJsonLeavesAbsentMembersOut) {
  // Absent optional members are left out. Present ones appear in the order state, modelId, detail,
  // baseUrl.
  EXPECT_EQ(engine_status_json({}), R"({"state":"stopped"})");
  EXPECT_EQ(engine_status_json({.state = "ready", .modelId = "m", .detail = std::nullopt, .baseUrl = "u"}),
            R"({"state":"ready","modelId":"m","baseUrl":"u"})");
  EXPECT_EQ(engine_status_json({.state = "downloading", .modelId = "m", .detail = "d"}),
            R"({"state":"downloading","modelId":"m","detail":"d"})");
}

TEST(EngineParts, StatusStartsStoppedAndEveryChangeIsAnnounced) {
  TempDir dir;
  auto context = std::make_shared<RecordingApp>();
  LocalEngine engine(dir.path());
  platform::AppHandle app(context);
  EXPECT_EQ(read_engine_status(engine), EngineStatus{});
  EngineStatus starting{.state = "starting", .modelId = "qwen3-4b-q4"};
  // Setting the same status twice still publishes two events, so a change is not needed to
  // announce.
  set_engine_status(app, engine, starting);
  set_engine_status(app, engine, starting);
  EXPECT_EQ(read_engine_status(engine), starting);
  ASSERT_EQ(context->events().size(), 2u);
  EXPECT_EQ(context->events()[1].payload, (nlohmann::json{{"state", "starting"}, {"modelId", "qwen3-4b-q4"}}));
}

TEST(EngineParts, CachedModelsAreTheFinishedFiles) {
  TempDir dir;
  LocalEngine engine(dir.path());
  EXPECT_TRUE(cached_model_ids(engine).empty());
  fs::create_directories(dir / "models");
  std::ofstream(dir / "models" / "Qwen3-8B-Q4_K_M.part") << "x";
  std::ofstream(dir / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.part") << "x";
  EXPECT_TRUE(cached_model_ids(engine).empty());
  // Only finished .gguf files count, even empty ones; the .part files of unfinished downloads do
  // not.
  std::ofstream(dir / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");  // empty still counts
  std::ofstream(dir / "models" / "Qwen3-8B-Q4_K_M.gguf") << "x";
  // Ids come in catalog order, 8B first, not in the order the files were made.
  EXPECT_EQ(cached_model_ids(engine), (std::vector<std::string>{"qwen3-8b-q4", "qwen3-4b-q4"}));
}

TEST(EngineParts, ServerLookupOrder) {
  TempDir dir;
  LocalEngine engine(dir / "data");
  EngineConfig config;
  const fs::path installed = dir / "data" / "engine" / "build" / "bin" / "llama-server";
  const fs::path own = dir / "own-server";
  std::ofstream(own) << "x";
  // The copy shipped with the app: beside the executable in the build tree,
  // under libexec once installed.
  const fs::path app_bin = dir / "app" / "bin";
  // The shipped server is looked for beside the executable first, then under libexec one level up.
  const std::vector<fs::path> shipped_places = shipped_server_places(app_bin);
  ASSERT_EQ(shipped_places, (std::vector<fs::path>{app_bin / "llama-server",
                                                   dir / "app" / "libexec" / "veska" / "llama-server"}));
  // Stand-ins for a llama.cpp installed by the user: one folder whose program
  // cannot be run, one where it can.
  const fs::path not_runnable = dir / "plain";
  const fs::path on_path = dir / "bin" / "llama-server";
  fs::create_directories(not_runnable);
  std::ofstream(not_runnable / "llama-server") << "x";
  fs::create_directories(on_path.parent_path());
  std::ofstream(on_path) << "x";
  // Gives the owner execute permission, making this the only runnable server on the path; the file
  // in not_runnable has none.
  fs::permissions(on_path, fs::perms::owner_all);
  // Names a folder that is never created, so this path offers no server.
  const std::string empty_path = (dir / "empty").string();
  const std::string user_path = not_runnable.string() + ":" + on_path.parent_path().string();
  const std::string missing = (dir / "missing").string();
  const std::string missing_error = "VESKA_LLAMA_SERVER names " + missing + ", which does not exist";
  const std::string folder_error =
      "VESKA_LLAMA_SERVER names " + dir.path().string() + ", which is a folder, not the llama-server program";
  enum Shipped { kNone, kBeside, kInstalled, kBoth, kFolder };
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    bool installed;
    std::string path;
    std::optional<fs::path> found;
    std::string error = {};
    Shipped shipped = kNone;
  };
  // The order these cases show: a non-empty variable in valid UTF-8 is used, or is an error if
  // missing or a folder, with nothing else standing in. Then come the shipped copies in order,
  // then the installed copy under the data folder, then the first runnable entry on the path.
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, false, empty_path, std::nullopt},
      {"unset, installed", std::nullopt, true, empty_path, installed},
      {"existing file wins over the installed one", own.string(), true, user_path, own},
      // The one asked for is named; no other server stands in for it.
      {"missing path is named", missing, true, empty_path, std::nullopt, missing_error},
      {"missing path, nothing installed", missing, false, empty_path, std::nullopt, missing_error},
      {"missing path, one on PATH", missing, false, user_path, std::nullopt, missing_error},
      {"missing path, one shipped", missing, false, user_path, std::nullopt, missing_error, kBoth},
      {"a folder is named", dir.path().string(), false, user_path, std::nullopt, folder_error},
      {"empty is as unset", std::string(), true, user_path, installed},
      {"not UTF-8 is ignored", std::string("\xff\xfe"), true, empty_path, installed},
      {"the own copy wins over PATH", std::nullopt, true, user_path, installed},
      {"PATH when nothing else, first runnable one", std::nullopt, false, user_path, on_path},
      {"a PATH without one", std::nullopt, false, not_runnable.string(), std::nullopt},
      // The shipped copy comes after the user's own choice and before anything else.
      {"the variable wins over the shipped copy", own.string(), true, user_path, own, {}, kBoth},
      {"shipped beside the executable", std::nullopt, true, user_path, shipped_places[0], {}, kBeside},
      {"shipped under libexec", std::nullopt, true, user_path, shipped_places[1], {}, kInstalled},
      {"beside the executable before libexec", std::nullopt, false, empty_path, shipped_places[0], {}, kBoth},
      {"a folder in the shipped place is passed over", std::nullopt, false, user_path, on_path, {}, kFolder},
  };
  config.shipped_servers = shipped_places;
  for (const auto& c : cases) {
    // Removing data and app on each pass keeps installed and shipped copies from one case out of
    // the next.
    fs::remove_all(dir / "data");
    fs::remove_all(dir / "app");
    if (c.installed) {
      fs::create_directories(installed.parent_path());
      std::ofstream(installed) << "x";
    }
    for (std::size_t i = 0; i < shipped_places.size(); ++i) {
      const bool wanted = c.shipped == kBoth || (c.shipped == kBeside && i == 0) || (c.shipped == kInstalled && i == 1);
      // The parent folders always exist, so only the file itself decides. kFolder turns each
      // shipped place into a folder instead.
      fs::create_directories(shipped_places[i].parent_path());
      if (wanted) std::ofstream(shipped_places[i]) << "x";
      if (c.shipped == kFolder) fs::create_directories(shipped_places[i]);
    }
    config.llama_server = c.variable;
    config.search_path = c.path;
    auto found = find_llama_server(engine, config);
    if (c.error.empty()) {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
      EXPECT_EQ(found.value(), c.found) << c.name;
    } else {
      // "found" stands in for success, so a server found where an error was expected fails the
      // comparison.
      EXPECT_EQ(found.ok() ? std::string("found") : found.error(), c.error) << c.name;
    }
  }
}

TEST(EngineParts, ModelDownloadWithoutLengthPublishesNoProgress) {
  TempDir dir;
  auto context = std::make_shared<RecordingApp>();
  LocalEngine engine(dir.path());
  platform::AppHandle app(context);
  LoopbackServer host;
  host.server().Get("/m.gguf", [](const httplib::Request&, httplib::Response& res) {
    // A chunked body has no length, so progress cannot be reckoned. Three 100000-byte blocks,
    // ended at offset 300000, give 300000 bytes.
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 300000) {
        sink.done();
        return true;
      }
      std::string block(100000, 'm');
      sink.write(block.data(), block.size());
      return true;
    });
  });
  host.start();
  Status done = download_model(app, engine, kModelCatalog[1], host.url("/m.gguf"), dir / "m.gguf");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(fs::file_size(dir / "m.gguf"), 300000u);
  ASSERT_EQ(context->events().size(), 1u);
  // The only event is the start. No percentage is published without a known total.
  EXPECT_EQ(context->events()[0].payload["detail"], "starting download");

  // An interrupted body leaves the ".part" file and no model.
  host.server().Get("/cut.gguf", [](const httplib::Request&, httplib::Response& res) {
    // Promises 1000000 bytes but sends 3 and then fails. The download must keep the data under the
    // target name with .part in place of .gguf and create no .gguf.
    res.set_content_provider(1000000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      return false;  // drops the connection
    });
  });
  Status cut = download_model(app, engine, kModelCatalog[1], host.url("/cut.gguf"), dir / "cut.gguf");
  EXPECT_FALSE(cut.ok());
  EXPECT_TRUE(fs::exists(dir / "cut.part"));
  EXPECT_FALSE(fs::exists(dir / "cut.gguf"));
}

TEST(EngineParts, ServerEndTexts) {
  const fs::path log = "/data/engine.log";
  struct Case {
    platform::ExitStatus status;
    std::vector<std::string> lines;
    std::string text;
  };
  // A code with output quotes the lines; no output says so instead; a signal is named. An empty
  // ExitStatus gives just "ended".
  const Case cases[] = {
      {{.code = 1, .signal = 0}, {"error: failed to load model", "main: exiting"},
       "llama-server exited with code 1. Its last output:\nerror: failed to load model\nmain: exiting\n"
       "(full log: /data/engine.log)"},
      {{.code = 0, .signal = 0}, {}, "llama-server exited with code 0 without any output (log: /data/engine.log)"},
      {{.code = -1, .signal = 11}, {"ggml: abort"},
       "llama-server was ended by signal 11 (Segmentation fault). Its last output:\nggml: abort\n"
       "(full log: /data/engine.log)"},
      {{}, {}, "llama-server ended without any output (log: /data/engine.log)"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_exit_text(c.status, c.lines, log), c.text);
  EXPECT_EQ(port_taken_text(8317), "port 8317 is in use by another program");

  // The file reader's complaint and the loader's error, wherever they are in the output.
  const ServerFacts facts{
      .model_path = "/data/models/m.gguf", .model_bytes = 5'000'000'000, .memory_bytes = 8ULL << 30, .working = true};
  const std::vector<std::string> load_failure = {
      "build: 1 (abc)", "gguf_init_from_file_impl: invalid magic characters: '<!DO', expected 'GGUF'",
      "llama_model_load: error loading model: llama_model_loader: failed to load model from /data/models/m.gguf",
      "llama_model_load_from_file_impl: failed to load model", "common_init_from_params: failed to load model",
      "srv    load_model: failed to load model", "srv    operator(): cleaning up before exit...",
      "main: exiting due to model loading failure"};
  // Of all the output, only the file reader's complaint (index 1) and the loader's error (index 2)
  // are quoted, followed by advice on replacing the file.
  EXPECT_EQ(server_exit_text({.code = 1, .signal = 0}, load_failure, log, facts),
            "llama-server could not load the model at /data/models/m.gguf. It said:\n" + load_failure[1] + "\n" +
                load_failure[2] +
                "\nIf the file is damaged or not a model, delete it and start the engine again so that Veska "
                "downloads the model again, or put the right model file there.\n(full log: /data/engine.log)");
  // Killed outright while working: out of memory only with a model above a quarter of it.
  const platform::ExitStatus killed{.code = -1, .signal = 9};
  // A kill while working with a model above a quarter of memory adds the memory hint: 5.0 GB is
  // more than a quarter of 8.6 GB.
  EXPECT_EQ(server_exit_text(killed, {}, log, facts),
            "llama-server was ended by signal 9 (Killed): the computer probably ran out of memory for this model "
            "(the model is 5.0 GB, the computer has 8.6 GB of memory) without any output (log: /data/engine.log)\n"
            "Close other programs and start the engine again, or put a smaller GGUF model in its place: Veska loads "
            "the file m.gguf from /data/models.");
  ServerFacts roomy = facts;
  roomy.memory_bytes = 64ULL << 30;
  // With 64 GiB a quarter is about 17.2 GB, above the model, so no hint is given; the same holds
  // when the server was not working, or for a signal other than 9.
  EXPECT_EQ(server_exit_text(killed, {}, log, roomy), "llama-server was ended by signal 9 (Killed) without any output (log: /data/engine.log)");
  ServerFacts idle = facts;
  idle.working = false;
  EXPECT_EQ(server_exit_text(killed, {}, log, idle), "llama-server was ended by signal 9 (Killed) without any output (log: /data/engine.log)");
  EXPECT_EQ(server_exit_text({.code = -1, .signal = 11}, {}, log, facts),
            "llama-server was ended by signal 11 (Segmentation fault) without any output (log: /data/engine.log)");

  // With no known holder the text matches port_taken_text. A known program is named with its
  // process id, and another instance gets its own text.
  EXPECT_EQ(port_held_text(8317, std::nullopt), "port 8317 is in use by another program");
  EXPECT_EQ(port_held_text(8317, platform::PortHolder{.pid = 42, .program = "ollama", .another_instance = false}),
            "port 8317 is in use by another program, ollama (process 42): close it and start the engine again");
  EXPECT_EQ(port_held_text(8317, platform::PortHolder{.pid = 43, .program = "llama-server", .another_instance = true}),
            "port 8317 is in use by the engine of another Veska window (one with another data folder); this engine "
            "starts by itself once that window is closed");
}
