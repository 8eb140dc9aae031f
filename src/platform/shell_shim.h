#pragma once
#include <string>
#include <string_view>

namespace veska::platform {

// The script the shell injects at document start into the app's top frame:
// window.__VESKA_SHELL__ (invoke, callbacks), window.__VESKA_EVENTS__ (the
// listener registry events are delivered into) and the drag-region gestures.
// `page_key` (letters and digits) goes with every message, so the host knows
// the top frame's shim from any other sender.
std::string page_shim_script(std::string_view page_key);

}  // namespace veska::platform
