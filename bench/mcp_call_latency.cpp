// tools/call round-trip latency of our MCP client against the official
// TypeScript SDK client, both talking to the same real server
// (@modelcontextprotocol/server-filesystem under node), in alternating rounds.
// Prints the medians and their ratio. Not a test: it only reports figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host_config.h"
#include "mcp/mcp_config.h"
#include "mcp/pool.h"
#include "platform/process.h"
#include "support/process_probe.h"

namespace {

// Times repeated reads of one small file through a filesystem server, first with the in-house pool
// client and then with an external node script, alternating them for kRounds rounds. Each ours
// round builds a fresh pool, rewrites mcp.json, makes untimed warm-up calls and then timed calls.
// Each sdk round gets its samples back as a JSON array on the script's stdout. Samples are in
// microseconds and are pooled across rounds for the final median, p90 and p99. Any failure prints
// to stderr and exits with status 1, which skips the folder cleanup.
constexpr int kRounds = 5;
constexpr int kCallsPerRound = 400;
constexpr int kWarmup = 50;

const std::string kWebDir = std::string(VESKA_SOURCE_DIR) + "/web";
const std::string kServer = kWebDir + "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";

// Takes the upper middle for an even count: with 4 sorted values it returns index 2. It expects at
// least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  // Truncates the rank: with 2000 samples, p = 0.9 gives 0.9 × 1999 = 1799.1, so index 1799, and p
  // = 0.99 gives index 1979.
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Our client as the mcp_call_tool command runs it: through the pool, which
// reads mcp.json on every call, with the connection kept between calls.
std::vector<double> ours(const std::filesystem::path& data_dir, const std::string& folder, const nlohmann::json& args) {
  // Configured from the environment as the host is, so "node" is found on PATH.
  veska::mcp::McpPool pool(veska::read_host_config(veska::platform::process_env).search_path);
  auto config_path = veska::mcp::mcp_config_file(data_dir);
  // Rewritten every round, so each fresh pool finds one server entry named "files" that runs node
  // with the server script and the folder it may serve.
  auto saved = veska::mcp::save_mcp_config(config_path, {{"files", "node", {kServer, folder}, {}, true}});
  if (!saved) {
    std::fprintf(stderr, "could not write mcp.json: %s\n", saved.error().c_str());
    std::exit(1);
  }
  auto call = [&] { return veska::mcp::call_tool(pool, config_path, "files", "read_text_file", args); };
  // Warm-up results are discarded, so process start and connection setup stay out of the samples.
  for (int i = 0; i < kWarmup; ++i) (void)call();
  std::vector<double> samples;
  for (int i = 0; i < kCallsPerRound; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto answer = call();
    // Time is taken before the result is checked, so error handling never counts toward a sample.
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!answer) {
      std::fprintf(stderr, "our call failed: %s\n", answer.error().c_str());
      std::exit(1);
    }
    samples.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
  }
  veska::mcp::clear_clients(pool);
  return samples;
}

std::vector<double> sdk(const std::string& folder, const nlohmann::json& args) {
  auto child = veska::platform::spawn_process({
      .program = "node",
      .args = {std::string(VESKA_SOURCE_DIR) + "/bench/mcp_sdk_call_latency.mjs", kWebDir, kServer, folder,
               args.dump(), std::to_string(kCallsPerRound), std::to_string(kWarmup)},
      .env_overlay = {},
      .working_dir = std::nullopt,
      .pipe_stdin = false,
      .pipe_stdout = true,
      .pipe_stderr = false,
  });
  if (!child) {
    std::fprintf(stderr, "could not start node: %s\n", child.error().c_str());
    std::exit(1);
  }
  // Reads stdout to the end before waiting, so the child cannot stall on a full pipe while this
  // process waits for it to exit.
  std::string out = veska::testing::read_all(child->stdout_fd());
  int status = child->wait();
  // Parsing without exceptions turns bad output into a discarded value, which fails is_array and
  // is then printed raw.
  auto samples = nlohmann::json::parse(out, nullptr, false);
  if (status != 0 || !samples.is_array()) {
    std::fprintf(stderr, "the SDK client failed (status %d): %s\n", status, out.c_str());
    std::exit(1);
  }
  return samples.get<std::vector<double>>();
}

}  // namespace

int main() {
  auto folder = std::filesystem::temp_directory_path() / "veska-mcp-bench";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "note.txt") << "A short note read on every call.\n";
  nlohmann::json args = {{"path", (folder / "note.txt").string()}};

  std::vector<double> our_samples;
  std::vector<double> sdk_samples;
  // Running ours before sdk in every round spreads machine drift over both clients.
  for (int round = 0; round < kRounds; ++round) {
    auto a = ours(folder, folder.string(), args);
    auto b = sdk(folder.string(), args);
    std::printf("round %d: ours median %.1f us, SDK median %.1f us\n", round + 1, median(a), median(b));
    our_samples.insert(our_samples.end(), a.begin(), a.end());
    sdk_samples.insert(sdk_samples.end(), b.begin(), b.end());
  }
  std::printf("\ntools/call read_text_file on server-filesystem, %d rounds x %d calls each\n", kRounds,
              kCallsPerRound);
  std::printf("%-22s %10s %10s %10s\n", "client", "median us", "p90 us", "p99 us");
  std::printf("%-22s %10.1f %10.1f %10.1f\n", "veska (C++, pool)", median(our_samples), percentile(our_samples, 0.9),
              percentile(our_samples, 0.99));
  std::printf("%-22s %10.1f %10.1f %10.1f\n", "TypeScript SDK (node)", median(sdk_samples),
              percentile(sdk_samples, 0.9), percentile(sdk_samples, 0.99));
  // A value below 1 means our client's median call is faster.
  std::printf("ratio of medians (ours / SDK): %.3f\n", median(our_samples) / median(sdk_samples));
  std::filesystem::remove_all(folder);
  return 0;
}
