#include "engine/engine_port.h"

#include "engine/engine_status.h"
#include "engine/local_engine.h"
#include "platform/local_port.h"

namespace veska {
namespace {

// How many looks at the port may find no holder while another window's
// engine goes away, before the port counts as someone else's.
constexpr int kClosingWindowLooks = 20;

}  // namespace

std::string port_taken_text(int port) { return "port " + std::to_string(port) + " is in use by another program"; }

std::string port_held_text(int port, const std::optional<platform::PortHolder>& holder) {
  const std::string taken = "port " + std::to_string(port) + " is in use by ";
  if (!holder) return port_taken_text(port);
  if (holder->another_instance) {
    return taken + "the engine of another Veska window (one with another data folder); this engine starts by "
                   "itself once that window is closed";
  }
  return taken + "another program, " + holder->program + " (process " + std::to_string(holder->pid) +
         "): close it and start the engine again";
}

std::optional<std::string> wait_for_free_port(const platform::AppHandle& app, LocalEngine& engine,
                                              const EngineConfig& config, const std::string& model_id) {
  bool told = false;
  int unknown = 0;  // looks in a row that found no holder, after another window's was found
  while (platform::tcp_port_taken(kEngineHost, config.port)) {
    const auto holder = platform::tcp_port_holder(config.port);
    // A window that is closing takes its engine's process away before the
    // port is free: for a while nobody can be seen holding it.
    const bool going = !holder && told && ++unknown <= kClosingWindowLooks;
    if (!going && (!holder || !holder->another_instance)) return port_held_text(config.port, holder);
    if (holder) unknown = 0;
    if (!told) {
      told = true;
      set_engine_status(app, engine,
                        {.state = "starting", .modelId = model_id, .detail = port_held_text(config.port, holder)});
    }
    config.clock->sleep_for(config.health_interval);
  }
  return std::nullopt;
}

}  // namespace veska
