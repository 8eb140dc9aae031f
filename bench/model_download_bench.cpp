// Downloads a large file from a loopback server through the model download
// path and through the curl command line, and prints both throughputs, their
// ratio and this process's peak memory after each size.
//
// Usage: model_download_bench [size in MiB, default 1024]
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/model_catalog.h"
#include "lib/app_state.h"
#include "support/engine_harness.h"
#include "support/scratch_dir.h"

using namespace veska;
namespace fs = std::filesystem;

namespace {

// Serves /file/<bytes> with generated content, in a process of its own so
// that its memory is not counted as the host's.
pid_t start_server(int& port) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    httplib::Server server;
    server.Get(R"(/file/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::uint64_t size = std::stoull(req.matches[1]);
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t, size_t length, httplib::DataSink& sink) {
                                 static const std::string block(1 << 20, 'q');
                                 return sink.write(block.data(), std::min<size_t>(length, block.size()));
                               });
    });
    int bound = server.bind_to_any_port("127.0.0.1");
    if (write(fds[1], &bound, sizeof bound) != sizeof bound) _exit(1);
    close(fds[1]);
    server.listen_after_bind();
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(fds[0]);
  return pid;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// MB/s (10^6 bytes per second) through download_model.
double host_throughput(const std::string& url, const fs::path& dir, std::uint64_t bytes) {
  auto context = std::make_shared<testing::RecordingApp>();
  context->state_registry().manage(std::make_unique<AppState>(dir));
  platform::AppHandle app(context);
  fs::path destination = dir / "host.gguf";
  auto start = std::chrono::steady_clock::now();
  Status done = download_model(app, kModelCatalog[1], url, destination);
  double elapsed = seconds_since(start);
  if (!done.ok()) {
    std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
    std::exit(1);
  }
  if (fs::file_size(destination) != bytes) std::exit(1);
  fs::remove(destination);
  return static_cast<double>(bytes) / 1e6 / elapsed;
}

// With `flush`, the file is also flushed to disk at the end (`sync -d`), as
// the model download path does before it renames the file into place.
double curl_throughput(const std::string& url, const fs::path& dir, std::uint64_t bytes, bool flush) {
  fs::path destination = dir / "curl.gguf";
  std::string command = "curl -s -f -o '" + destination.string() + "' '" + url + "'";
  if (flush) command += " && sync -d '" + destination.string() + "'";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double elapsed = seconds_since(start);
  if (status != 0 || fs::file_size(destination) != bytes) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  fs::remove(destination);
  return static_cast<double>(bytes) / 1e6 / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  int port = 0;
  pid_t server = start_server(port);
  testing::ScratchDir dir;
  std::printf("folder: %s\n", dir.path().c_str());

  // A small download first: the peak after it is the baseline for the large one.
  // Each figure is the median of three rounds, taken in turns.
  for (std::uint64_t size_mib : {std::uint64_t{64}, mib}) {
    const std::uint64_t bytes = size_mib << 20;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file/" + std::to_string(bytes);
    std::vector<double> host, curl, curl_flushed;
    for (int round = 0; round < 3; ++round) {
      curl.push_back(curl_throughput(url, dir.path(), bytes, false));
      host.push_back(host_throughput(url, dir.path(), bytes));
      curl_flushed.push_back(curl_throughput(url, dir.path(), bytes, true));
    }
    for (auto* figures : {&host, &curl, &curl_flushed}) std::sort(figures->begin(), figures->end());
    std::printf(
        "%6llu MiB  host %7.1f MB/s  curl %7.1f MB/s  ratio %.2f  |  curl+flush %7.1f MB/s  ratio %.2f  |  "
        "host peak RSS %ld KiB\n",
        static_cast<unsigned long long>(size_mib), host[1], curl[1], host[1] / curl[1], curl_flushed[1],
        host[1] / curl_flushed[1], peak_rss_kib());
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
