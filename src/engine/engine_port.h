#pragma once
// The engine's fixed port: who holds it, and waiting while another window of
// the app does.
#include <optional>
#include <string>

#include "engine/engine_config.h"
#include "platform/app_handle.h"
#include "platform/port_holder.h"

namespace veska {

struct LocalEngine;

// "port 8317 is in use by another program".
std::string port_taken_text(int port);

// Why the port cannot be had, naming who holds it when that is known: another
// program (to be closed), or another window of this app, whose engine it is.
std::string port_held_text(int port, const std::optional<platform::PortHolder>& holder);

// Waits while another window of the app holds the port (its engine), saying
// so in a "starting" status for `model_id`; nothing once the port is free,
// else the error text.
std::optional<std::string> wait_for_free_port(const platform::AppHandle& app, LocalEngine& engine,
                                              const EngineConfig& config, const std::string& model_id);

}  // namespace veska
