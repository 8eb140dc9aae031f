#pragma once
// Termination by signal: SIGINT (Ctrl+C in a terminal), SIGTERM and SIGHUP
// close the windows, so the app ends by the same path as when the user closes
// it, and its exit handling stops what it started.

namespace veska::platform {

// Installs the handlers on the main loop; call before the loop runs.
void close_windows_on_termination_signals();

}  // namespace veska::platform
