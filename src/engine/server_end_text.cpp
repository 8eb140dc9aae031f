#include "engine/server_end_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "platform/files.h"

namespace veska {
namespace fs = std::filesystem;

namespace {

// The lines of the server's output an error text shows.
constexpr std::size_t kLastLines = 5;
// A GGUF model file begins with these bytes.
constexpr std::string_view kModelMagic = "GGUF";
// A model larger than this share of the memory may well have used it up.
constexpr std::uint64_t kFairShareDivisor = 4;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The server's lines that say why its model did not load: the loader's error
// and, just before it, what the file reader found wrong. Empty when the
// output shows no failed load.
std::vector<std::string> load_failure_lines(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!contains(lines[i], "error loading model")) continue;
    std::vector<std::string> why;
    if (i > 0 && lines[i - 1].starts_with("gguf_")) why.push_back(lines[i - 1]);
    why.push_back(lines[i]);
    return why;
  }
  return {};
}

// "(the model is 5.0 GB, the computer has 8.0 GB of memory)" when a server
// killed outright probably ran out of memory; else nothing.
std::optional<std::string> out_of_memory_text(const platform::ExitStatus& status, const ServerFacts& facts) {
  // An idle server uses no more memory than it did when it was ready: it was killed for another reason.
  if (!facts.working || !platform::ended_by_kill_signal(status) || facts.memory_bytes == 0) return std::nullopt;
  if (facts.model_bytes <= facts.memory_bytes / kFairShareDivisor) return std::nullopt;
  return "the computer probably ran out of memory for this model (the model is " + size_text(facts.model_bytes) +
         ", the computer has " + size_text(facts.memory_bytes) + " of memory)";
}

// What to do when the model did not fit: free memory, or a smaller model
// under the name Veska loads.
std::string out_of_memory_next_step(const ServerFacts& facts) {
  std::string text = "Close other programs and start the engine again, or put a smaller GGUF model in its place";
  if (!facts.model_path.empty()) {
    text += ": Veska loads the file " + facts.model_path.filename().string() + " from " +
            facts.model_path.parent_path().string();
  }
  return text + ".";
}

}  // namespace

bool was_answering(const std::vector<std::string>& lines) {
  std::map<std::string, bool> busy;  // by slot
  for (const std::string& line : lines) {
    const bool took = contains(line, "processing task");
    if (!took && !contains(line, "stop processing")) continue;
    const auto id = line.find(": id ");  // "slot launch_slot_: id  0 | task 5 | processing task"
    if (id == std::string::npos) continue;
    busy[line.substr(id + 2, line.find('|', id + 2) - (id + 2))] = took;
  }
  return std::any_of(busy.begin(), busy.end(), [](const auto& slot) { return slot.second; });
}

std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

std::optional<std::string> model_file_problem(const fs::path& model_path) {
  const std::string what_to_do = ". Delete it and start the engine again so that Veska downloads the model again, "
                                 "or put the right model file there.";
  auto start = platform::read_file_start(model_path, kModelMagic.size());
  if (!start) return "the model file " + model_path.string() + " cannot be read: " + start.error();
  if (*start == kModelMagic) return std::nullopt;
  return "the file at " + model_path.string() + " is not a usable model (a model file begins with \"" +
         std::string(kModelMagic) + "\"" + (start->empty() ? "; this one is empty)" : ")") + what_to_do;
}

std::string server_exit_text(const platform::ExitStatus& status, const std::vector<std::string>& lines,
                             const fs::path& log, const ServerFacts& facts) {
  const std::vector<std::string> why = load_failure_lines(lines);
  if (!why.empty()) {
    std::string text = "llama-server could not load the model";
    if (!facts.model_path.empty()) text += " at " + facts.model_path.string();
    text += ". It said:";
    for (const auto& line : why) text += "\n" + line;
    return text + "\nIf the file is damaged or not a model, delete it and start the engine again so that Veska "
                  "downloads the model again, or put the right model file there.\n(full log: " + log.string() + ")";
  }
  std::string text;
  if (status.signal != 0) {
    text = "llama-server was ended by signal " + std::to_string(status.signal) + " (" +
           platform::signal_description(status.signal) + ")";
  } else if (status.code >= 0) {
    text = "llama-server exited with code " + std::to_string(status.code);
  } else {
    text = "llama-server ended";
  }
  const auto memory = out_of_memory_text(status, facts);
  if (memory) text += ": " + *memory;
  const std::size_t shown = std::min(lines.size(), kLastLines);
  if (shown == 0) {
    text += " without any output (log: " + log.string() + ")";
  } else {
    text += ". Its last output:";
    for (std::size_t i = lines.size() - shown; i < lines.size(); ++i) text += "\n" + lines[i];
    text += "\n(full log: " + log.string() + ")";
  }
  // What the user can do about it comes last, where it is read.
  if (memory) text += "\n" + out_of_memory_next_step(facts);
  return text;
}

}  // namespace veska
