#pragma once
// The command line the local inference server is started with.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_config.h"

namespace veska {

// The number of layers offloaded to the GPU for a `maxGpuPercent` setting:
// 8 to 99.
std::uint32_t gpu_layers(std::uint32_t max_gpu_percent);

// The processors the server may use, and how much of their time other work
// left unused when it starts (1 when that is not known).
struct ProcessorRoom {
  unsigned usable = 1;
  double idle_share = 1.0;
};

// The server's thread options: a thread for each processor other work leaves
// free, one more, and at least two (as far as there are processors). ggml's
// threads wait for each other by spinning, so threads beyond the processors
// that are really free all but stop the server, while on an idle machine it
// takes every one.
std::vector<std::string> thread_arguments(ProcessorRoom room);

// This process's processors and how busy other work keeps them now (measured
// over a quarter of a second).
ProcessorRoom processor_room();

// The server's arguments, in order, without the program itself.
std::vector<std::string> server_arguments(const std::filesystem::path& model_path, std::uint32_t layers,
                                          ProcessorRoom room, int port = kEnginePort);

}  // namespace veska
