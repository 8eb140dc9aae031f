#pragma once
#include <string_view>

namespace veska::platform {

// The script the shell injects at document start into the app's top frame:
// window.__VESKA_SHELL__ (invoke, callbacks), window.__VESKA_EVENTS__ (the
// listener registry events are delivered into) and the drag-region gestures.
std::string_view page_shim_script();

}  // namespace veska::platform
