/*
 * Builds the inference server's command line: model, host, port, GPU layers taken from the
 * setting, context length, and thread counts sized from a short measurement of how idle the
 * processors are.
 */
#include "engine/server_arguments.h"

#include <algorithm>
#include <cmath>

#include "platform/processors.h"

namespace veska {

std::uint32_t gpu_layers(std::uint32_t max_gpu_percent) {
  std::uint32_t percent = std::min<std::uint32_t>(max_gpu_percent, 100);
  // 50% gives 49 layers; anything under 9, such as 5% giving 4, is raised to 8.
  std::uint32_t layers = percent * 99 / 100;
  return layers < 9 ? 8 : layers;
}

ProcessorRoom processor_room() {
  // A quarter second of the processors' counters: long enough to see a
  // compile or a game, short beside the model's load.
  return {.usable = platform::usable_processor_count(),
          .idle_share = platform::idle_share_of_usable_processors(std::chrono::milliseconds(250)).value_or(1.0)};
}

std::vector<std::string> thread_arguments(ProcessorRoom room) {
  const unsigned usable = std::max(1u, room.usable);
  const double share = std::clamp(room.idle_share, 0.0, 1.0);
  const auto free = static_cast<unsigned>(std::lround(share * usable));
  // With 8 usable processors half idle, lround(4.0) = 4 are free, giving 5 threads; with a single
  // processor the range is 1 to 1.
  const unsigned threads = std::clamp(free + 1, std::min(2u, usable), usable);
  return {"-t", std::to_string(threads), "-tb", std::to_string(threads)};
}

std::vector<std::string> server_arguments(const std::filesystem::path& model_path, std::uint32_t layers,
                                          ProcessorRoom room, int port) {
  std::vector<std::string> arguments{"-m",   model_path.string(),    "--host", kEngineHost,
                                     "--port", std::to_string(port), "-ngl",   std::to_string(layers),
                                     "-c",   kEngineContextLength,   "--jinja", "--no-webui"};
  for (auto& option : thread_arguments(room)) arguments.push_back(std::move(option));
  return arguments;
}

}  // namespace veska
