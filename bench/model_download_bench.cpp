// Downloads a file from a loopback server through the model download path
// and through the curl command line (`curl -o`, and `curl -o` followed by a
// flush of the file), in turns within the same run, and prints the
// throughputs side by side with this process's peak memory during its own
// downloads, for 64 MiB and for the large size.
//
// Usage: model_download_bench [size in MiB, default 1024]
#include <httplib.h>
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

#include "engine/local_engine.h"
#include "engine/model_catalog.h"
#include "support/engine_harness.h"
#include "support/temp_dir.h"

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

// Starts a new peak of this process's resident memory (Linux: clear_refs 5).
void reset_peak_rss() {
  FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return;
  std::fputs("5", refs);
  std::fclose(refs);
}

// The peak resident memory since the last reset, in KiB (VmHWM).
long peak_rss_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// MB/s (10^6 bytes per second) through download_model.
double host_throughput(const std::string& url, const fs::path& dir, std::uint64_t bytes) {
  auto context = std::make_shared<testing::RecordingApp>();
  LocalEngine engine(dir);
  platform::AppHandle app(context);
  fs::path destination = dir / "host.gguf";
  reset_peak_rss();
  auto start = std::chrono::steady_clock::now();
  Status done = download_model(app, engine, kModelCatalog[1], url, destination);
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

// The disk's own pace for a flushed file of this size (no network at all):
// the floor under any download that must be on disk when it ends.
double disk_throughput(const fs::path& dir, std::uint64_t bytes) {
  fs::path destination = dir / "disk.bin";
  std::string command = "dd if=/dev/zero of='" + destination.string() + "' bs=1M count=" + std::to_string(bytes >> 20) +
                        " conv=fdatasync status=none";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double elapsed = seconds_since(start);
  if (status != 0) std::exit(1);
  fs::remove(destination);
  return static_cast<double>(bytes) / 1e6 / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  int port = 0;
  pid_t server = start_server(port);
  testing::TempDir dir;
  std::printf("into %s; MB/s = 10^6 bytes per second, median of 3 rounds taken in turns\n", dir.path().c_str());
  std::printf("%8s  %10s  %10s  %16s  %12s  %9s  %14s  %15s\n", "size", "veska", "curl -o", "curl -o + flush", "disk alone",
              "veska/", "veska/", "veska peak RSS");
  std::printf("%8s  %10s  %10s  %16s  %12s  %9s  %14s  %15s\n", "", "(flushed)", "", "(sync -d)", "(dd+fdatasync)",
              "curl -o", "curl -o+flush", "");

  for (std::uint64_t size_mib : {std::uint64_t{64}, mib}) {
    const std::uint64_t bytes = size_mib << 20;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file/" + std::to_string(bytes);
    std::vector<double> host, curl, curl_flushed, disk;
    long peak_kib = 0;
    for (int round = 0; round < 3; ++round) {
      curl.push_back(curl_throughput(url, dir.path(), bytes, false));
      host.push_back(host_throughput(url, dir.path(), bytes));
      peak_kib = std::max(peak_kib, peak_rss_kib());
      curl_flushed.push_back(curl_throughput(url, dir.path(), bytes, true));
      disk.push_back(disk_throughput(dir.path(), bytes));
    }
    for (auto* figures : {&host, &curl, &curl_flushed, &disk}) std::sort(figures->begin(), figures->end());
    std::printf("%4llu MiB  %10.1f  %10.1f  %16.1f  %12.1f  %9.2f  %14.2f  %11.1f MiB\n",
                static_cast<unsigned long long>(size_mib), host[1], curl[1], curl_flushed[1], disk[1], host[1] / curl[1],
                host[1] / curl_flushed[1], peak_kib / 1024.0);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
