#pragma once
// What the user is told when the local inference server ends or cannot be
// given its model: how it ended, in its own last words, and what to do.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace veska {

// The lines of the server's output searched for why it ended.
inline constexpr std::size_t kServerLinesSearched = 60;

// What an error text may explain a server's end with.
struct ServerFacts {
  std::filesystem::path model_path;
  std::uint64_t model_bytes = 0;
  std::uint64_t memory_bytes = 0;  // the computer's; 0 when unknown
  bool working = false;            // it was loading its model or answering when it ended
};

// How the server ended, with the last lines it wrote and where its whole
// output is: the text of the "error" status. A server that could not load its
// model is told by the lines where it says why; one killed outright while
// working with a model larger than a fair share of the memory, as probably
// out of memory.
std::string server_exit_text(const platform::ExitStatus& status, const std::vector<std::string>& last_lines,
                             const std::filesystem::path& log, const ServerFacts& facts = {});

// Whether the server's last lines show a request it had taken up and not
// finished: the real server says so for each of its slots.
bool was_answering(const std::vector<std::string>& lines);

// Nothing when the file at `model_path` may be given to the server; else what
// is wrong with it and what to do, the text of the "error" status.
std::optional<std::string> model_file_problem(const std::filesystem::path& model_path);

// "2.5 GB": a size as the texts show it.
std::string size_text(std::uint64_t bytes);

}  // namespace veska
