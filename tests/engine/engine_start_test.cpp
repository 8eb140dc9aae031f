// The engine routine end to end, offline: a loopback download host serves the
// release archive (holding a fake llama-server) and the model file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "app/setup.h"
#include "engine/engine.h"
#include "engine/engine_config.h"
#include "engine/engine_install.h"
#include "engine/engine_launch.h"
#include "platform/processors.h"
#include "lib/records/user_records.h"
#include "platform/http.h"
#include "support/archive_builder.h"
#include "support/engine_harness.h"
#include "support/gate.h"
#include "support/loopback_server.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace veska;
using namespace veska::testing;
namespace fs = std::filesystem;
namespace http = veska::platform::http;

namespace {

// Path of the fake llama-server program in the fixtures folder; its bytes go into the served
// archive, and several tests point the engine at it directly through config.llama_server.
const std::string kFakeServer = std::string(VESKA_FIXTURES_DIR) + "/fake_llama_server";
// Length the model route announces and streams; the full run checks the saved model file has
// exactly this size, and the progress details expect it to read as "0.1 GB".
constexpr std::uint64_t kModelBytes = 60'000'000;
// Memory size handed to the engine as the machine's total, 8 << 30 = 8,589,934,592 bytes; the
// memory test overrides it with 8 bytes.
constexpr std::uint64_t kEightGiB = 8ULL << 30;
// Request path of the model on the download host; the model route is registered on it, and the
// download-failure tests rebuild the expected error text from the host plus this path.
constexpr const char* kModelPath = "/Qwen/Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf";

// Counts the health wait's pauses while still pausing briefly.
class CountingClock final : public platform::Clock {
 public:
  // Reports real time, so time limits measured against it run at real speed; only the pauses are
  // counted.
  std::int64_t now_ms() const override { return platform::system_clock().now_ms(); }
  // Counts the pause, then really sleeps, so health polling keeps its normal pace while tests can
  // read how many pauses have happened.
  void sleep_for(std::chrono::milliseconds duration) override {
    ++sleeps;
    platform::system_clock().sleep_for(duration);
  }
  // Atomic because the run's thread increments it while the test thread and status hooks read and
  // reset it.
  std::atomic<int> sleeps = 0;
};

// Holds the model reply back until released.
std::vector<ArchiveItem> server_archive_items() {
  // Entries in the layout the engine expects: an executable build/bin/llama-server holding the
  // fake server's bytes, its parent folders, and a LICENSE file. Tests add entries to this list to
  // build broken or escaping archives.
  return {{.path = "build/", .directory = true},
          {.path = "build/bin/", .directory = true},
          {.path = "build/bin/llama-server", .content = read_file(kFakeServer), .mode = 0755},
          {.path = "LICENSE", .content = "MIT"}};
}

// Each test gets its own temp folder, recording app, engine state, loopback download host and
// launch settings. ScopedEnv members are declared after `dir` because their values use `dir`, so
// `dir` must be built first.
class EngineStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handle wraps the shared recording app; AppState is registered afterwards, and `engine`
    // is then taken from that registered state.
    app = platform::AppHandle(context);
    context->state_registry().manage(std::make_unique<AppState>(dir.path() / "data", HostConfig{}));
    engine = &app.try_state<AppState>()->engine;
    // The data folder must exist before a start; tests that swap in a fresh app on the same data
    // folder rely on it already being there.
    fs::create_directories(engine->data_dir);

    // Counts each archive request; an empty archive_bytes answers 404, which the failure test
    // expects as "HTTP 404 Not Found".
    host.server().Get("/llama.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++archive_requests;
      if (archive_bytes.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(archive_bytes, "application/zip");
    });
    // The model route answers 404 when model_missing is set; otherwise it first calls
    // model_gate.pass(), which a test that closed the gate uses to hold a run in the middle of its
    // download.
    host.server().Get(kModelPath, [this](const httplib::Request&, httplib::Response& res) {
      ++model_requests;
      if (model_missing) {
        res.status = 404;
        return;
      }
      model_gate.pass();
      // Streams kModelBytes bytes from a content provider instead of building the whole body in
      // memory.
      res.set_content_provider(kModelBytes, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Each piece begins as a model file does.
                                 static const std::string block = "GGUF" + std::string(256 * 1024 - 4, 'g');
                                 // Each call writes at most one 256 KiB block and never more than
                                 // the requested length, so the last piece stops exactly at the
                                 // announced size. The offset is ignored, so the file is the same
                                 // block repeated.
                                 sink.write(block.data(), std::min<size_t>(length, block.size()));
                                 (void)offset;
                                 // Returning true tells the server to keep asking for more until
                                 // the announced length is sent.
                                 return true;
                               });
    });
    // The host must be started before host.url() is read below, because the URLs include its port.
    host.start();
    // Downloads pass unless a test holds them back.
    model_gate.open();

    // Serves the standard archive and records its digest; tests that change archive_bytes
    // afterwards serve bytes that no longer match config.archive_sha256.
    use_archive(server_archive_items());
    config.archive_url = host.url("/llama.zip");
    config.model_host = host.url();
    // A short interval keeps health polling fast; in the wait-limit cases a 300 ms limit then
    // covers about 15 pauses.
    config.health_interval = std::chrono::milliseconds(20);
    config.total_memory_bytes = kEightGiB;
    // A free port lets parallel test processes run side by side; only the full-run test switches
    // to 8317 while holding the port lock.
    config.port = free_loopback_port();
    // The engine sleeps through this clock, so `clock.sleeps` counts its health-wait pauses.
    config.clock = &clock;
    // A llama.cpp the machine may have installed must not stand in for the download.
    config.search_path = (dir / "no-programs").string();
  }

  // The engine routine with the engine of the current app and the test's configuration.
  LocalEngine& current() { return app.try_state<AppState>()->engine; }
  // Looks up the engine through `app` on every call, so a test that swaps in a fresh app starts
  // that app's engine rather than the one from SetUp.
  Result<EngineStatus> start() { return start_engine(app, current(), config); }

  // Opens the gate first, so a run held in the model route can finish, then stops the server of
  // the engine created in SetUp.
  void TearDown() override {
    model_gate.open();
    stop_engine_process(*engine);
  }

  // Serves an archive of `items` and expects its digest.
  void use_archive(const std::vector<ArchiveItem>& items, ArchiveFormat format = ArchiveFormat::Zip) {
    // The digest is taken over the exact bytes that will be served, read back from the written
    // file.
    write_archive(dir / "served.zip", items, format);
    archive_bytes = read_file(dir / "served.zip");
    // config.archive_sha256 always matches the latest use_archive call; changing archive_bytes
    // afterwards breaks the match on purpose.
    config.archive_sha256 = sha256_hex(archive_bytes);
  }

  // Returns every recorded event payload in publication order, and checks that each event is an
  // "engine-status" event.
  std::vector<nlohmann::json> statuses() const {
    std::vector<nlohmann::json> out;
    for (const auto& event : context->events()) {
      EXPECT_EQ(event.name, "engine-status");
      out.push_back(event.payload);
    }
    return out;
  }

  // The one "error" event a failed run must produce, and that it matches the error.
  void expect_single_error(const Result<EngineStatus>& result) {
    // A failed run must leave exactly one "error" event whose detail equals the returned error; it
    // must also be the last event and the stored status.
    ASSERT_FALSE(result.ok());
    int errors = 0;
    for (const auto& status : statuses()) {
      if (status["state"] == "error") {
        ++errors;
        EXPECT_EQ(status, (nlohmann::json{{"state", "error"}, {"detail", result.error()}}));
      }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(statuses().back()["state"], "error");
    EXPECT_EQ(read_engine_status(current()).state, "error");
  }

  // The fake server writes its argument list here, through FAKE_LLAMA_ARGS_FILE; a test that finds
  // no such file knows no server was launched.
  fs::path args_file() const { return dir / "args.json"; }
  fs::path model_file() const { return engine->data_dir / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"; }
  // Where the archive's build/bin/llama-server ends up once it is unpacked under the data folder's
  // "engine" folder.
  fs::path installed_server() const { return engine->data_dir / "engine" / "build" / "bin" / "llama-server"; }

  // Puts a 4-byte file that begins with "GGUF" where the model goes, so starts skip the model
  // download; the memory test relies on the 4-byte size.
  void install_model() {
    fs::create_directories(model_file().parent_path());
    std::ofstream(model_file()) << "GGUF";
  }

  // Only the test that runs on the product's fixed port takes it, in turns
  // with test processes running beside it; the others use free ports.
  std::optional<EnginePortLock> port_lock;
  TempDir dir;
  std::shared_ptr<RecordingApp> context = std::make_shared<RecordingApp>();
  platform::AppHandle app;
  LocalEngine* engine = nullptr;
  EngineConfig config;
  CountingClock clock;
  LoopbackServer host;
  std::string archive_bytes;
  bool model_missing = false;
  Gate model_gate;
  std::atomic<int> archive_requests = 0;
  std::atomic<int> model_requests = 0;
  // Environment variables read by the fake server: where it records its arguments and its working
  // folder, and how long it warms up (200 ms by default).
  ScopedEnv args_env{"FAKE_LLAMA_ARGS_FILE", (dir / "args.json").string()};
  ScopedEnv cwd_env{"FAKE_LLAMA_CWD_FILE", (dir / "cwd").string()};
  ScopedEnv warmup_env{"FAKE_LLAMA_WARMUP_MS", "200"};
  // nullopt clears FAKE_LLAMA_MODE, so the fake server runs in its default mode unless a test sets
  // one.
  ScopedEnv mode_env{"FAKE_LLAMA_MODE", std::nullopt};
};

}  // namespace

TEST_F(EngineStart, InstallsDownloadsLaunchesAndReportsEveryStage) {
  // Takes the lock before using the fixed port, so another test process doing the same waits its
  // turn.
  port_lock.emplace();
  config.port = 8317;
  ContributionSettings settings;
  settings.maxGpuPercent = 10;
  // Settings written before the start, so the launch reads a GPU share of 10 percent from the data
  // folder.
  std::ofstream(engine->data_dir / "settings.json") << write_record_pretty(settings);

  auto result = start();
  ASSERT_TRUE(result.ok()) << result.error();
  // The API key differs on every launch, so it is read from the result and then placed into the
  // expected "ready" record.
  const std::string key = nlohmann::json::parse(engine_status_json(*result)).value("apiKey", "");
  const nlohmann::json ready = {
      {"state", "ready"}, {"modelId", "qwen3-4b-q4"}, {"baseUrl", "http://127.0.0.1:8317"}, {"apiKey", key}};
  EXPECT_EQ(nlohmann::json::parse(engine_status_json(*result)), ready);

  auto events = statuses();
  ASSERT_GE(events.size(), 5u);
  // The first two events are fixed: the engine archive download, then the model's "starting
  // download".
  EXPECT_EQ(events[0], (nlohmann::json{{"state", "downloading"}, {"detail", "inference engine b10361"}}));
  EXPECT_EQ(events[1],
            (nlohmann::json{{"state", "downloading"}, {"modelId", "qwen3-4b-q4"}, {"detail", "starting download"}}));
  std::uint64_t last = 0;
  size_t i = 2;
  // Walks the model progress events. Each detail must read "<pct>% of 0.1 GB" and rise by at least
  // 2 points, which bounds how many are published; the last must be 100.
  for (; events[i]["state"] == "downloading"; ++i) {
    EXPECT_EQ(events[i]["modelId"], "qwen3-4b-q4");
    std::string detail = events[i]["detail"];
    std::uint64_t pct = std::stoull(detail);
    EXPECT_EQ(detail, std::to_string(pct) + "% of 0.1 GB");
    EXPECT_GE(pct, last + 2);
    last = pct;
  }
  EXPECT_EQ(last, 100u);
  // At least one progress event must appear between "starting download" and "starting".
  EXPECT_GE(i, 3u);
  // After the progress events come exactly two more: "starting", then "ready".
  ASSERT_EQ(events.size(), i + 2);
  EXPECT_EQ(events[i], (nlohmann::json{{"state", "starting"}, {"modelId", "qwen3-4b-q4"}}));
  EXPECT_EQ(events[i + 1], ready);

  auto recorded = nlohmann::json::parse(read_file(args_file()));
  auto expected = nlohmann::json{"-m", model_file().string(), "--host", "127.0.0.1", "--port", "8317", "-ngl",
                                 "9",  "-c", "8192", "--jinja", "--no-webui"};
  // The threads follow the processors that are free when it starts.
  ASSERT_EQ(recorded.size(), expected.size() + 4) << recorded;
  // The fixed arguments must come first and in this order; the four that follow are -t and -tb,
  // each with its value.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(recorded[i], expected[i]) << i;
  EXPECT_EQ(recorded[expected.size()], "-t");
  EXPECT_EQ(recorded[expected.size() + 2], "-tb");
  // Only the -t value is checked, against 1 and the usable processor count, because it depends on
  // the machine's load at launch.
  const int threads = std::stoi(recorded[expected.size() + 1].get<std::string>());
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, static_cast<int>(platform::usable_processor_count()));
  // It works in its own folder: its libraries load from there, never from where the app was started.
  EXPECT_EQ(read_file(dir / "cwd"), installed_server().parent_path().string());
  // The finished model has its full size; the ".part" file used during the download and the
  // downloaded archive are both gone.
  EXPECT_EQ(fs::file_size(model_file()), kModelBytes);
  EXPECT_FALSE(fs::exists(engine->data_dir / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.part"));
  EXPECT_FALSE(fs::exists(engine->data_dir / "llama-engine.zip"));
  // The unpacked program must keep its owner-execute bit, which the archive entry sets with mode
  // 0755.
  struct stat info {};
  ASSERT_EQ(stat(installed_server().c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);

  // The server answers chat completions as a stream.
  auto chat = http::send({.method = "POST",
                          .url = "http://127.0.0.1:8317/v1/chat/completions",
                          .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}},
                          .body = R"({"messages":[],"stream":true})"});
  // The fake server's reply must carry the streamed "Hello" content and the closing "[DONE]"
  // marker.
  ASSERT_TRUE(chat.ok()) << chat.error();
  EXPECT_NE(chat->body.find("\"content\":\"Hello\""), std::string::npos);
  EXPECT_NE(chat->body.find("data: [DONE]"), std::string::npos);

  // On "ready" a further call returns the same record at once and starts nothing.
  auto again = start();
  // The repeat start must publish no events at all, so the event count stays the same.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *result);
  EXPECT_EQ(statuses().size(), events.size());

  // Closing the window kills the server; the background reaper collects it.
  int pid = 0;
  {
    // The slot is read under server_mutex, as the engine code reads it.
    std::lock_guard lock(engine->server_mutex);
    ASSERT_TRUE(engine->server.has_value());
    pid = engine->server->pid();
  }
  // After the exit event the health URL no longer answers and the server slot is empty.
  on_app_exit(app, platform::RunEvent::Exit);
  EXPECT_FALSE(http::send({.url = "http://127.0.0.1:8317/health"}).ok());
  {
    std::lock_guard lock(engine->server_mutex);
    EXPECT_FALSE(engine->server.has_value());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // No entry left at all: ended and collected, not kept as a zombie.
  while (process_state(pid) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(process_state(pid), 0) << "the server stayed behind as a zombie";
}

TEST_F(EngineStart, ASecondCallDuringARunReturnsTheCurrentStatus) {
  // With the gate closed, the run's model request is held in the model route after "starting
  // download" has been published.
  model_gate.close();
  std::thread run([&] { EXPECT_TRUE(start().ok()); });
  ASSERT_TRUE(context->wait_for([](const StatusEvent& e) { return e.payload["detail"] == "starting download"; }));
  size_t seen = statuses().size();

  // A second start during the run returns the stored status, "downloading" / "starting download",
  // without publishing anything or starting a second download.
  auto during = start();
  ASSERT_TRUE(during.ok());
  EXPECT_EQ(during->state, "downloading");
  EXPECT_EQ(during->detail, "starting download");
  EXPECT_EQ(statuses().size(), seen);

  model_gate.open();
  run.join();
  EXPECT_EQ(read_engine_status(current()).state, "ready");
  // One request to each route proves the second call started no download of its own.
  EXPECT_EQ(archive_requests, 1);
  EXPECT_EQ(model_requests, 1);
}

TEST_F(EngineStart, AnArchiveOffByOneByteIsRefusedBeforeAnythingIsWrittenOrRun) {
  // Flips the lowest bit of the middle byte after SetUp recorded the digest, so the served bytes
  // no longer match the expected digest.
  archive_bytes[archive_bytes.size() / 2] ^= 0x01;
  // A call that arrives while the error is being announced must not start a
  // second run: the run still counts as in progress until it has published.
  std::optional<Result<EngineStatus>> meanwhile;
  bool called = false;
  context->set_hook([&](const StatusEvent& event) {
    // std::exchange makes the hook call start() only on the first "error" event, so an error
    // published by the inner call cannot call start() again.
    if (event.payload["state"] != "error" || std::exchange(called, true)) return;
    meanwhile = start();
  });
  auto result = start();
  context->set_hook(nullptr);
  ASSERT_TRUE(meanwhile.has_value());
  // The inner call must report the error being published rather than run again; a single archive
  // request confirms no second download happened.
  ASSERT_TRUE(meanwhile->ok());
  EXPECT_EQ((*meanwhile)->state, "error");
  EXPECT_EQ(archive_requests, 1);
  expect_single_error(result);
  EXPECT_EQ(result.error(), "the inference engine archive failed its integrity check (SHA-256 " +
                                sha256_hex(archive_bytes) + ", expected " + config.archive_sha256 + ")");
  // Nothing was written to disk and no server was launched, because the digest check comes before
  // saving or unpacking.
  EXPECT_FALSE(fs::exists(engine->data_dir / "llama-engine.zip"));
  EXPECT_FALSE(fs::exists(engine->data_dir / "engine"));
  EXPECT_FALSE(fs::exists(args_file()));
  std::lock_guard lock(engine->server_mutex);
  EXPECT_FALSE(engine->server.has_value());
}

TEST_F(EngineStart, WithoutAConfiguredDigestNothingIsDownloaded) {
  // With no digest, the archive is not downloaded; the only way left is a llama-server on the
  // search path, and the test folder's "no-programs" has none.
  config.archive_sha256.clear();
  auto result = start();
  expect_single_error(result);
  EXPECT_EQ(result.error(), "no llama-server found: install llama.cpp's llama-server or set VESKA_LLAMA_SERVER");
  EXPECT_EQ(archive_requests, 0);
  // A single event, the error itself, shows the run stopped before any download stage.
  EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(EngineStart, ALlamaServerOnPathIsUsedWithoutADownload) {
  config.archive_sha256.clear();
  install_model();
  fs::create_directories(dir / "bin");
  // A link to the fake server under the name llama-server in a folder placed on the search path.
  fs::create_symlink(kFakeServer, dir / "bin" / "llama-server");
  config.search_path = (dir / "bin").string();
  auto result = start();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->state, "ready");
  EXPECT_EQ(archive_requests, 0);
  // No "engine" folder under the data folder: the found program was used and nothing was unpacked.
  EXPECT_FALSE(fs::exists(engine->data_dir / "engine"));
  EXPECT_TRUE(fs::exists(args_file()));  // the stand-in ran and recorded its arguments
}

TEST_F(EngineStart, FailedDownloadsSayWhyAndNameTheModelItsAddressAndItsPlace) {
  {
    SCOPED_TRACE("archive");
    // An empty archive makes the archive route answer 404.
    archive_bytes.clear();
    auto result = start();
    expect_single_error(result);
    EXPECT_EQ(result.error(), "engine download failed: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(engine->data_dir / "llama-engine.zip"));
  }
  // A model that cannot be fetched is named with its size, its address and
  // the place where a user may put it by hand.
  config.llama_server = kFakeServer;
  model_missing = true;
  const std::string help = ". The model qwen3-4b-q4 (about 2.5 GB) comes from ";
  const std::string put = "; you can download it yourself and put it at " + model_file().string();
  struct Case {
    const char* name;
    std::string host;
    std::string why;  // empty: the HTTP client's own text, whatever it is
  };
  // "refused" gets a 404 from the test host; "offline" uses loopback port 9, where no server is
  // expected to listen, so the client fails with its own text.
  const Case cases[] = {
      {"refused", host.url(), "HTTP 404 Not Found"},
      {"offline", "http://127.0.0.1:9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config.model_host = c.host;
    // A fresh app and state on the same data folder, so each case starts without the previous
    // case's status and events.
    auto fresh = std::make_shared<RecordingApp>();
    fresh->state_registry().manage(std::make_unique<AppState>(dir.path() / "data", HostConfig{}));
    context = fresh;
    app = platform::AppHandle(fresh);
    auto result = start();
    expect_single_error(result);
    const std::string tail = help + c.host + kModelPath + put;
    // When the client's wording is unknown, only the fixed prefix and tail are checked, and
    // something must stand between them.
    if (!c.why.empty()) {
      EXPECT_EQ(result.error(), "model download failed: " + c.why + tail);
    } else {
      EXPECT_TRUE(result.error().starts_with("model download failed: ")) << result.error();
      EXPECT_TRUE(result.error().ends_with(tail)) << result.error();
      EXPECT_GT(result.error().size(), std::string("model download failed: ").size() + tail.size());
    }
    auto events = statuses();
    // Exactly "starting download" and then the error; the model's partial file is removed and
    // nothing is launched.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["detail"], "starting download");
    EXPECT_FALSE(fs::exists(engine->data_dir / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.part"));
    EXPECT_FALSE(fs::exists(args_file()));
  }
}

TEST_F(EngineStart, UnsafeOrIncompleteArchivesAreRefused) {
  struct Case {
    const char* name;
    std::vector<ArchiveItem> items;
    ArchiveFormat format;
    std::string error_start;
  };
  // Appends extra entries to the valid layout, so only those entries make the archive bad.
  auto with = [](std::vector<ArchiveItem> extra) {
    auto items = server_archive_items();
    items.insert(items.end(), extra.begin(), extra.end());
    return items;
  };
  // "no program" lacks build/bin/llama-server; "zip slip" has an entry path climbing out of the
  // unpack folder; "symlink escape" has a link pointing out of it, followed by a file placed below
  // that link.
  const std::vector<Case> cases = {
      {"no program", {{.path = "llama-server", .content = "x", .mode = 0755}}, ArchiveFormat::Zip,
       "engine archive did not contain build/bin/llama-server"},
      {"zip slip", with({{.path = "../../evil.sh", .content = "x", .mode = 0755}}), ArchiveFormat::Zip,
       "could not unpack the inference engine: engine archive entry leads outside its folder"},
      {"symlink escape", with({{.path = "build/lib", .symlink = "../../.."}, {.path = "build/lib/evil", .content = "x"}}),
       ArchiveFormat::Zip, "could not unpack the inference engine: engine archive link leads outside its folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<RecordingApp>();
    // Each case gets its own data folder, named after the case, so no files are shared between
    // cases.
    fresh->state_registry().manage(std::make_unique<AppState>(dir.path() / c.name, HostConfig{}));
    context = fresh;
    app = platform::AppHandle(fresh);
    LocalEngine* run_engine = &app.try_state<AppState>()->engine;
    fs::create_directories(run_engine->data_dir);
    use_archive(c.items, c.format);

    auto result = start();
    expect_single_error(result);
    // rfind with position 0 returns 0 only when the error begins with the expected text.
    EXPECT_EQ(result.error().rfind(c.error_start, 0), 0u) << result.error();
    EXPECT_FALSE(fs::exists(run_engine->data_dir / "llama-engine.zip"));
    // Neither escaping file may appear in the test's temp folder.
    EXPECT_FALSE(fs::exists(dir / "evil.sh"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(args_file()));
  }
}

TEST_F(EngineStart, AnArchiveThatWouldChangeFilesOutsideItsFolderInstallsNothing) {
  // A folder beside the data folder, which a file entry carrying a link to it
  // would let the entries after it write into.
  fs::create_directories(dir / "victim");
  std::ofstream(dir / "victim" / "keep.txt") << "keep";
  const std::string victim_before = snapshot_files(dir / "victim");
  auto items = server_archive_items();
  // An entry declared as a file that is really a link to the victim folder; the entries after it
  // would write through that link.
  items.push_back({.path = "build/lib", .symlink = (dir / "victim").string(), .declared_file = true});
  items.push_back({.path = "build/lib/keep.txt", .mode = 0});
  items.push_back({.path = "build/lib/libggml.so", .content = "lib"});
  // Served in mtree format, which the engine rejects as not a zip before unpacking anything.
  use_archive(items, ArchiveFormat::Mtree);
  // With the model route answering 404, no server could be launched even if unpacking went
  // through.
  model_missing = true;  // nothing is run whatever happens

  auto refused = start();
  expect_single_error(refused);
  EXPECT_EQ(refused.error(), "could not unpack the inference engine: engine archive is not a zip archive");
  // The victim folder is unchanged, no unpack folder is left, and no model request was made, since
  // the run stopped at unpacking.
  EXPECT_EQ(snapshot_files(dir / "victim"), victim_before);
  EXPECT_FALSE(fs::exists(engine->data_dir / "engine"));
  EXPECT_FALSE(fs::exists(engine->data_dir / ".engine.unpacking"));
  EXPECT_FALSE(fs::exists(engine->data_dir / "llama-engine.zip"));
  EXPECT_EQ(model_requests, 0);
  EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(EngineStart, AnArchiveThatUnpacksPastItsBoundIsRefusedAndNothingIsInstalled) {
  install_model();
  // 64 KiB is below the unpacked size of the archive, so unpacking stops at the limit.
  config.archive_max_unpacked_bytes = 64 * 1024;  // the stand-in server alone is larger
  auto refused = start();
  expect_single_error(refused);
  EXPECT_EQ(refused.error(), "could not unpack the inference engine: engine archive unpacks to more than 64 KiB");
  // Neither the final "engine" folder nor the temporary ".engine.unpacking" folder may remain.
  EXPECT_FALSE(fs::exists(engine->data_dir / "engine"));
  EXPECT_FALSE(fs::exists(engine->data_dir / ".engine.unpacking"));
  EXPECT_FALSE(fs::exists(engine->data_dir / "llama-engine.zip"));
  EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(EngineStart, AnUnpackThatFailsHalfwayLeavesNoEngineToFindAndTheNextStartDownloadsAgain) {
  // The program is unpacked first; the file after it lies below a link to a
  // folder the archive does not hold, which only the unpacking itself finds out.
  auto items = server_archive_items();
  // A relative link to a name the archive never provides; the file written below it can only fail
  // once unpacking reaches it.
  items.push_back({.path = "build/lib", .symlink = "not-in-the-archive"});
  items.push_back({.path = "build/lib/libggml.so", .content = "lib"});
  use_archive(items);
  install_model();

  auto failed = start();
  expect_single_error(failed);
  EXPECT_EQ(failed.error().rfind("could not unpack the inference engine: ", 0), 0u) << failed.error();
  // The program unpacked before the failure must not be left in place, or a later start would take
  // the half install as ready.
  EXPECT_FALSE(fs::exists(installed_server()));
  EXPECT_FALSE(fs::exists(args_file()));

  // A valid archive again; its new digest is set by use_archive.
  use_archive(server_archive_items());
  auto started = start();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->state, "ready");
  // Two archive requests: the second start downloaded again instead of using anything the failed
  // one left.
  EXPECT_EQ(archive_requests, 2);
  EXPECT_TRUE(fs::exists(installed_server()));
}

TEST_F(EngineStart, AServerPastTheWaitIsStillStartingAsLongAsItRunsAndReadyOnceItAnswers) {
  config.llama_server = kFakeServer;
  install_model();
  // Matches the "starting" status whose detail says the server is still loading after the wait.
  auto still_starting = [](const StatusEvent& e) {
    return e.payload["state"] == "starting" &&
           e.payload.value("detail", "").starts_with("llama-server is still loading the model after ");
  };
  struct Case {
    const char* name;
    const char* mode;
    const char* warmup_ms;
    int attempts;
    std::chrono::milliseconds limit;
    bool answers;  // becomes healthy after the limit
  };
  // Each case runs attempts × 20 ms pauses against its time limit: "slow" is stopped by the 300 ms
  // limit long before 240 attempts; "unhealthy" runs out of its 5 attempts well within 120 s;
  // "mute" hangs each health request for up to 200 ms, so the 1 s limit ends the wait.
  const Case cases[] = {
      // A big model on a slow disk: healthy only after the limit.
      {"slow", "serve", "1500", 240, std::chrono::milliseconds(300), true},
      // Still loading after the attempts: left to load until it ends.
      {"unhealthy", "unhealthy", "0", 5, std::chrono::seconds(120), false},
      // Takes connections and never answers: given up by the clock, left running.
      {"mute", "mute", "0", 240, std::chrono::seconds(1), false},
  };
  // Keeps each earlier case's app, with its state and engine, alive until the test ends, while
  // `context` moves to the current case.
  std::vector<std::shared_ptr<RecordingApp>> earlier;  // each case's own events; the engine stays
  // The pauses before the word, counted as it is said (shared with the hook, which may outlive the test).
  const auto told_at = std::make_shared<std::atomic<int>>(-1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mode("FAKE_LLAMA_MODE", c.mode);
    ScopedEnv warm("FAKE_LLAMA_WARMUP_MS", c.warmup_ms);
    config.health_attempts = c.attempts;
    config.health_wait_limit = c.limit;
    config.health_request_timeout = std::chrono::milliseconds(200);
    auto fresh = std::make_shared<RecordingApp>();
    // Uses the existing data folder, where install_model put the model file.
    fresh->state_registry().manage(std::make_unique<AppState>(engine->data_dir, HostConfig{}));
    earlier.push_back(context);
    context = fresh;
    app = platform::AppHandle(fresh);
    // Reset per case, so the count the hook records refers to this run only.
    clock.sleeps = 0;
    *told_at = -1;
    context->set_hook([told_at, sleeps = &clock.sleeps, still_starting](const StatusEvent& e) {
      // Records the pause count only at the first "still loading" status of the case.
      if (still_starting(e) && *told_at < 0) *told_at = sleeps->load();
    });
    auto run = std::async(std::launch::async, [&] { return start(); });
    ASSERT_TRUE(context->wait_for(still_starting, std::chrono::seconds(10))) << "no word that it is still starting";
    const int sleeps_when_told = *told_at;
    // After the last attempt, or by the clock long before.
    if (c.attempts < 240) {
      EXPECT_EQ(sleeps_when_told, c.attempts + 1);
    } else {
      EXPECT_LT(sleeps_when_told, c.attempts);
    }
    if (c.answers) {
      auto result = run.get();
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->state, "ready");
      EXPECT_EQ(statuses().back()["state"], "ready");
      // Stops the server so the next case starts on a free port.
      stop_engine_process(current());
      continue;
    }
    // Still waiting, the server still running, long after the word.
    while (clock.sleeps < sleeps_when_told + 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(read_engine_status(current()).state, "starting");
    pid_t server = 0;
    {
      std::lock_guard lock(current().server_mutex);
      ASSERT_TRUE(current().server.has_value());
      // try_wait() having no value means the server process is still running.
      EXPECT_FALSE(current().server->try_wait().has_value());
      server = current().server->pid();
    }
    // Only a server that ended is an error.
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    auto result = run.get();
    expect_single_error(result);
    EXPECT_TRUE(result.error().starts_with("llama-server was ended by signal 9 (Killed)")) << result.error();
  }
}

TEST_F(EngineStart, AServerThatExitsSaysSoWithItsCodeAndLastOutput) {
  config.llama_server = kFakeServer;
  // In "exit" mode the fake server prints two lines and exits with code 3.
  ScopedEnv mode("FAKE_LLAMA_MODE", "exit");
  install_model();
  auto result = start();
  expect_single_error(result);
  const fs::path log = engine->data_dir / "engine.log";
  EXPECT_EQ(result.error(),
            "llama-server exited with code 3. Its last output:\n"
            "build: fake llama-server\n"
            "error: this stand-in was told to fail\n"
            "(full log: " + log.string() + ")");
  // The exit is noticed before the health attempts run out.
  EXPECT_LT(clock.sleeps, config.health_attempts);
  // The model is installed and the server is configured, so the first event is "starting", with no
  // download events before it.
  EXPECT_EQ(statuses().front(), (nlohmann::json{{"state", "starting"}, {"modelId", "qwen3-4b-q4"}}));
  // Both of its outputs are kept, after a line saying what was started.
  const std::string kept = read_file(log);
  // The log holds a header line with the UTC time, program path and model argument, followed by
  // both of the server's outputs.
  EXPECT_NE(kept.find(" UTC starting " + kFakeServer + " -m " + model_file().string()), std::string::npos) << kept;
  EXPECT_NE(kept.find("\nbuild: fake llama-server\nerror: this stand-in was told to fail\n"), std::string::npos)
      << kept;
  // The log is readable and writable by its owner only, which is mode 0600.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EngineStart, APortHeldByAnotherProgramIsNamedAndNothingIsLaunched) {
  // Another program's server, healthy at that: it must not be taken for ours.
  LoopbackServer other;
  // A healthy /health reply on the port, so the engine must recognize the port as not its own from
  // something other than health.
  other.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  other.start();
  config.port = other.port();
  config.llama_server = kFakeServer;
  install_model();
  auto result = start();
  expect_single_error(result);
  // Named, so that the user knows what to close: here this very test program.
  EXPECT_EQ(result.error(), "port " + std::to_string(other.port()) + " is in use by another program, " +
                                fs::read_symlink("/proc/self/exe").filename().string() + " (process " +
                                std::to_string(::getpid()) + "): close it and start the engine again");
  EXPECT_FALSE(fs::exists(args_file()));
  std::lock_guard lock(engine->server_mutex);
  EXPECT_FALSE(engine->server.has_value());
}

TEST_F(EngineStart, AServerThatHandsItsPortToAnotherProcessIsNotTakenForOurs) {
  // The process started ends, and something else answers the health check.
  config.llama_server = kFakeServer;
  // In "handoff" mode the fake server hands its port to another process, writes that process's pid
  // to FAKE_LLAMA_DAEMON_FILE, then ends.
  ScopedEnv mode("FAKE_LLAMA_MODE", "handoff");
  ScopedEnv warm("FAKE_LLAMA_WARMUP_MS", "0");
  ScopedEnv daemon_file("FAKE_LLAMA_DAEMON_FILE", (dir / "daemon").string());
  install_model();
  auto result = start();
  int daemon = 0;
  // start() has already returned; the other process is killed here so it does not outlive the
  // test.
  ASSERT_TRUE(std::ifstream(dir / "daemon") >> daemon);
  ::kill(daemon, SIGKILL);
  expect_single_error(result);
  // Only the prefix is checked, up to the signal description.
  EXPECT_EQ(result.error().rfind("port " + std::to_string(config.port) +
                                     " is in use by another program: llama-server was ended by signal 9 (Killed)",
                                 0),
            0u)
      << result.error();
}

TEST_F(EngineStart, AServerThatEndsAfterItWasReadyLeavesAnErrorAndStartsAgain) {
  config.llama_server = kFakeServer;
  install_model();
  auto ready = start();
  ASSERT_TRUE(ready.ok()) << ready.error();
  pid_t server = 0;
  {
    std::lock_guard lock(engine->server_mutex);
    server = engine->server->pid();
  }
  // Counts events after "ready", so the single error published by the server's end can be told
  // apart.
  const size_t before = statuses().size();
  ASSERT_EQ(::kill(server, SIGKILL), 0);

  // Its last output is the fake server's listening line, and the log path follows it.
  const std::string expected = "llama-server was ended by signal 9 (Killed). Its last output:\n"
                               "main: server is listening on http://127.0.0.1:" + std::to_string(config.port) +
                               "\n(full log: " + (engine->data_dir / "engine.log").string() + ")";
  // The error is published without any start call, while nothing is waiting on the server.
  ASSERT_TRUE(context->wait_for([](const StatusEvent& e) { return e.payload["state"] == "error"; }));
  auto events = statuses();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back(), (nlohmann::json{{"state", "error"}, {"detail", expected}}));
  EXPECT_EQ(read_engine_status(current()).detail, expected);

  // Starting again brings up a new server.
  auto again = start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->state, "ready");
  // The new server comes up on the same base URL, since config.port is unchanged.
  EXPECT_EQ(again->baseUrl, ready->baseUrl);
  std::lock_guard lock(engine->server_mutex);
  EXPECT_NE(engine->server->pid(), server);
}

TEST_F(EngineStart, AServerWhoseOutputCannotBeKeptIsEndedAndTheHostGoesOn) {
  config.llama_server = kFakeServer;
  install_model();
  // As when no thread can be had for reading the server's output.
  config.start_output_log = [](int, fs::path, std::uint64_t, const std::string&) -> std::shared_ptr<platform::OutputLog> {
    throw std::system_error(EAGAIN, std::generic_category(), "no thread for the output");
  };
  auto failed = start();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "failed to keep llama-server's output: no thread for the output: Resource temporarily "
                            "unavailable");
  // No process whose command line holds the model path may remain: the launched server must have
  // been ended, not only forgotten.
  EXPECT_TRUE(wait_until([&] { return processes_matching(model_file().string()).empty(); }))
      << "the server runs on untracked";
  {
    std::lock_guard lock(engine->server_mutex);
    EXPECT_FALSE(engine->server.has_value());
  }

  // Its end was dealt with, and the host is there to start the engine again.
  config.start_output_log = EngineConfig{}.start_output_log;
  auto again = start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->state, "ready");
}

TEST_F(EngineStart, ARelaunchReplacesAndReapsThePreviousServer) {
  config.llama_server = kFakeServer;
  install_model();
  ASSERT_TRUE(start().ok());
  int first_pid = 0;
  {
    std::lock_guard lock(engine->server_mutex);
    first_pid = engine->server->pid();
  }
  // A start after an error, with the server before still running.
  set_engine_status(app, current(), {.state = "error", .modelId = std::nullopt, .detail = "stand-in failure"});
  auto result = start();
  ASSERT_TRUE(result.ok()) << result.error();
  // The old pid is fully gone, not left as a zombie, as soon as the relaunch returns.
  EXPECT_EQ(process_state(first_pid), 0);  // killed and reaped, no zombie left
  std::lock_guard lock(engine->server_mutex);
  EXPECT_NE(engine->server->pid(), first_pid);
}

TEST_F(EngineStart, AServerThatCannotStartIsReported) {
  install_model();
  // A file that exists but may not be run.
  std::ofstream(dir / "llama-server") << "#!/bin/sh\n";
  config.llama_server = (dir / "llama-server").string();
  auto result = start();
  expect_single_error(result);
  EXPECT_EQ(result.error(), "failed to start llama-server: Permission denied (os error 13)");
  std::lock_guard lock(engine->server_mutex);
  EXPECT_FALSE(engine->server.has_value());
}

TEST_F(EngineStart, AConfiguredServerThatIsMissingOrAFolderIsNamedWithItsPath) {
  install_model();
  // An installed copy must not stand in for the one asked for.
  fs::create_directories(installed_server().parent_path());
  fs::copy_file(kFakeServer, installed_server());
  struct Case {
    fs::path configured;
    std::string expected;
  };
  const Case cases[] = {
      {dir / "no-such-llama-server",
       "VESKA_LLAMA_SERVER names " + (dir / "no-such-llama-server").string() + ", which does not exist"},
      {dir.path(), "VESKA_LLAMA_SERVER names " + dir.path().string() + ", which is a folder, not the llama-server program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    auto fresh = std::make_shared<RecordingApp>();
    // A fresh app on the same data folder for each case.
    fresh->state_registry().manage(std::make_unique<AppState>(engine->data_dir, HostConfig{}));
    context = fresh;
    app = platform::AppHandle(fresh);
    config.llama_server = c.configured.string();
    auto result = start();
    expect_single_error(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_FALSE(fs::exists(args_file()));
  }
}

TEST_F(EngineStart, ALogThatIsAPipeNeitherHoldsTheStartNorTakesTheOutput) {
  config.llama_server = kFakeServer;
  install_model();
  const fs::path log = engine->data_dir / "engine.log";
  // A named pipe in the log's place; opening it for writing blocks until some process opens it for
  // reading.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // Without a reader the pipe would take nothing; the start must go on all the
  // same, and the output still tells why a server ended.
  auto start_within_limit = [&] {
    // Runs the start on its own thread so the test can give up after 20 s instead of hanging.
    auto run = std::async(std::launch::async, [&] { return start(); });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Opening the pipe for reading releases a writer blocked on it.
      std::ifstream unblock(log);  // lets the start go on, so that the test can end
      ADD_FAILURE() << "the start waited on the pipe in the log's place";
    }
    return run.get();
  };
  {
    ScopedEnv mode("FAKE_LLAMA_MODE", "exit");
    auto failed = start_within_limit();
    ASSERT_FALSE(failed.ok());
    // The exit error still holds the server's last output, so that output is captured elsewhere
    // than the log.
    EXPECT_NE(failed.error().find("\nerror: this stand-in was told to fail\n"), std::string::npos) << failed.error();
  }
  auto result = start_within_limit();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->state, "ready");
  // The log stays a pipe: the engine did not replace it with a regular file.
  EXPECT_EQ(fs::status(log).type(), fs::file_type::fifo);
}

TEST_F(EngineStart, TheServerAnswersOnlyRequestsCarryingTheKeyOfItsLaunch) {
  config.llama_server = kFakeServer;
  install_model();
  const std::string base = "http://127.0.0.1:" + std::to_string(config.port);
  auto chat = [&](std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Content-Type", "application/json");
    auto reply = http::send({.method = "POST",
                             .url = base + "/v1/chat/completions",
                             .headers = std::move(headers),
                             .body = R"({"messages":[],"stream":true})"});
    // -1 stands for a failed request, so a refused connection is not mistaken for an HTTP status.
    return reply.ok() ? reply->status : -1;
  };
  auto launch_key = [&] {
    auto ready = start();
    EXPECT_TRUE(ready.ok()) << (ready.ok() ? "" : ready.error());
    return ready.ok() ? nlohmann::json::parse(engine_status_json(*ready)).value("apiKey", "") : "";
  };
  const std::string key = launch_key();
  // A key of 64 characters is expected on every launch.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(chat({}), 401);
  EXPECT_EQ(chat({{"Authorization", "Bearer not-the-key"}}), 401);
  // An Origin header with no key is still refused.
  EXPECT_EQ(chat({{"Origin", "https://pages.example"}}), 401);  // a web page in the user's browser
  EXPECT_EQ(chat({{"Authorization", "Bearer " + key}}), 200);
  // /health answers without any key, so health polling does not need it.
  auto health = http::send({.url = base + "/health"});
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_EQ(health->status, 200);
  // Neither the command line, which every user may read, nor the log holds it.
  EXPECT_EQ(read_file(args_file()).find(key), std::string::npos);
  EXPECT_EQ(read_file(engine->data_dir / "engine.log").find(key), std::string::npos);

  // Every launch makes its own.
  set_engine_status(app, current(), {.state = "error", .modelId = std::nullopt, .detail = "stand-in failure"});
  const std::string next = launch_key();
  ASSERT_EQ(next.size(), 64u);
  EXPECT_NE(next, key);
  // The first key no longer works; only the new launch's key does.
  EXPECT_EQ(chat({{"Authorization", "Bearer " + key}}), 401);
  EXPECT_EQ(chat({{"Authorization", "Bearer " + next}}), 200);
}

TEST_F(EngineStart, AModelFileThatIsNoModelIsNamedWithWhatToDo) {
  config.llama_server = kFakeServer;
  fs::create_directories(model_file().parent_path());
  const std::string advice = "Delete it and start the engine again so that Veska downloads the model again, "
                             "or put the right model file there.";
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // Text that does not begin with "GGUF" and an empty file are rejected before launch, each with
  // its own wording.
  const Case cases[] = {
      {"an error page", "<!DOCTYPE html><html><body>Rate limited</body></html>",
       "the file at " + model_file().string() + " is not a usable model (a model file begins with \"GGUF\"). " +
           advice},
      {"empty", "",
       "the file at " + model_file().string() + " is not a usable model (a model file begins with \"GGUF\"; this "
           "one is empty). " + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncates and rewrites the file for each case.
    std::ofstream(model_file(), std::ios::trunc) << c.content;
    // The same at every start, and nothing is run.
    for (int round = 0; round < 2; ++round) {
      auto result = start();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(read_engine_status(current()).detail, c.error);
    }
    EXPECT_FALSE(fs::exists(args_file()));
    EXPECT_EQ(read_file(model_file()), c.content);  // the user's file is left as it is
  }

  // A model file the server cannot load: its own words on why, not its last lines.
  std::ofstream(model_file(), std::ios::trunc) << "GGUF broken";
  auto result = start();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "llama-server could not load the model at " + model_file().string() + ". It said:\n"
            "llama_model_load: error loading model: tensor 'blk.0.attn_q.weight' data is not within the file "
            "bounds, model is corrupted or incomplete\n"
            "If the file is damaged or not a model, delete it and start the engine again so that Veska downloads "
            "the model again, or put the right model file there.\n"
            "(full log: " + (engine->data_dir / "engine.log").string() + ")");
}

TEST_F(EngineStart, AServerKilledOutrightWhileWorkingWithAModelTooLargeForTheMemoryProbablyRanOutOfIt) {
  config.llama_server = kFakeServer;
  // With total memory set to 8 bytes, the 4-byte model counts as large for this machine's memory.
  install_model();  // 4 bytes: more than a fair share of a memory of 8
  config.total_memory_bytes = 8;
  const std::string killed = "llama-server was ended by signal 9 (Killed)";
  const std::string out_of_memory = killed + ": the computer probably ran out of memory for this model (the model "
                                             "is 4 bytes, the computer has 8 bytes of memory)";
  // The running server in the slot, once there is one.
  auto running_server = [&] {
    // Polls the slot for up to 10 s until it holds a live process; returns 0 if none appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(engine->server_mutex);
        if (engine->server && !engine->server->try_wait().has_value()) {
          return engine->server->pid();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid_t{0};
  };
  // Killed once ready, answering a prompt or not: the "error" status it leaves.
  auto killed_when_ready = [&](bool answering) -> std::string {
    // Returns the final error detail, or a short text naming the step that did not happen.
    auto ready = start();
    if (!ready.ok()) return "not ready: " + ready.error();
    const pid_t server = running_server();
    std::optional<std::future<void>> prompt;
    if (answering) {
      // Sends a prompt from another thread and only checks that the server logged "processing
      // task", so the kill lands while it is working. The future is kept so its destructor waits
      // for the request to end.
      prompt = std::async(std::launch::async, [url = *ready->baseUrl, key = *ready->apiKey] {
        (void)platform::http::send({.method = "POST",
                                    .url = url + "/v1/chat/completions",
                                    .headers = {{"Authorization", "Bearer " + key}},
                                    .body = R"({"messages":[{"role":"user","content":"Hold"}]})"});
      });
      if (!wait_until([&] { return read_file(engine->data_dir / "engine.log").find("processing task") != std::string::npos; })) {
        return "never took the prompt";
      }
    }
    // Counts events before the kill, so only a new "error" event ends the wait.
    const std::size_t before_events = statuses().size();
    ::kill(server, SIGKILL);
    if (!wait_until([&] {
          const auto events = statuses();
          return events.size() > before_events && events.back()["state"] == "error";
        })) {
      return "no error status";
    }
    return read_engine_status(current()).detail.value_or("");
  };
  {
    SCOPED_TRACE("idle");
    const std::string detail = killed_when_ready(false);
    // Killed while idle, the detail names the signal and the last output, with no memory hint.
    EXPECT_TRUE(detail.starts_with(killed + ". Its last output:\n")) << detail;
  }
  // From here the model is reached through a link, as one kept elsewhere would be.
  const fs::path kept = engine->data_dir / "kept.gguf";
  // The model now sits elsewhere, with a link in its expected place.
  fs::rename(model_file(), kept);
  fs::create_symlink(kept, model_file());
  {
    SCOPED_TRACE("while answering");
    const std::string detail = killed_when_ready(true);
    // Killed while answering, the detail adds the memory hint, using the 4-byte model and 8-byte
    // memory.
    EXPECT_TRUE(detail.starts_with(out_of_memory + ". Its last output:\n")) << detail;
    // It ends with what to do, naming the file Veska loads.
    EXPECT_TRUE(detail.ends_with("\nClose other programs and start the engine again, or put a smaller GGUF model in "
                                 "its place: Veska loads the file " +
                                 model_file().filename().string() + " from " + model_file().parent_path().string() +
                                 "."))
        << detail;
  }
  {
    SCOPED_TRACE("while loading");
    ScopedEnv mode("FAKE_LLAMA_MODE", "unhealthy");
    auto run = std::async(std::launch::async, [&] { return start(); });
    // In "unhealthy" mode the server keeps running without becoming healthy, so the kill lands
    // while it is loading.
    const pid_t loading = running_server();
    ASSERT_NE(loading, 0);
    // Lets the server run briefly before killing it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(loading, SIGKILL), 0);
    auto result = run.get();
    ASSERT_FALSE(result.ok());
    // A kill during loading also gets the memory hint.
    EXPECT_TRUE(result.error().starts_with(out_of_memory)) << result.error();
  }
}

TEST_F(EngineStart, AServerPastTheWaitIsEndedAndStartedAgainOnRequest) {
  // It takes connections and never answers; the one started in its place does.
  config.llama_server = kFakeServer;
  // A 1 s wait limit with 200 ms request timeouts marks the mute server overdue quickly.
  config.health_wait_limit = std::chrono::seconds(1);
  config.health_request_timeout = std::chrono::milliseconds(200);
  install_model();
  // Matches the "starting" status that carries "overdue": true.
  auto overdue = [](const StatusEvent& e) {
    return e.payload["state"] == "starting" && e.payload.value("overdue", false);
  };
  // Kept in an optional so the mode can be replaced in place later.
  std::optional<ScopedEnv> mode(std::in_place, "FAKE_LLAMA_MODE", "mute");
  auto run = std::async(std::launch::async, [&] { return start(); });
  // Whatever fails below, the run ends with its server.
  struct EndsTheRun {
    LocalEngine& engine;
    ~EndsTheRun() { stop_engine_process(engine); }
  } ends_the_run{current()};
  ASSERT_TRUE(context->wait_for(overdue, std::chrono::seconds(10))) << "never said it is overdue";
  pid_t hung = 0;
  {
    std::lock_guard lock(current().server_mutex);
    ASSERT_TRUE(current().server.has_value());
    hung = current().server->pid();
  }

  // emplace destroys the old ScopedEnv before making the new one, so the replacement server starts
  // in "serve" mode.
  mode.emplace("FAKE_LLAMA_MODE", "serve");
  // The start on an overdue run replaces the hung server and returns the "starting" status instead
  // of the stored status.
  auto again = start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->state, "starting");
  // The first run must then finish "ready" with the new server, within 60 s.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the hung server was never replaced";
  auto result = run.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->state, "ready");
  // kill with signal 0 fails once no process with that pid exists, so the hung server has ended.
  EXPECT_EQ(::kill(hung, 0), -1);
  // No "error" status at any point: replacing the server is not reported as a failure.
  for (const auto& status : statuses()) EXPECT_NE(status["state"], "error") << status;
  std::lock_guard lock(current().server_mutex);
  ASSERT_TRUE(current().server.has_value());
  EXPECT_NE(current().server->pid(), hung);
}
