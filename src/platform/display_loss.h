#pragma once
// Losing the display: the X server ends or the connection to it breaks. GTK
// then ends the process at once, before anything the app started is stopped.

namespace veska::platform {

// Calls `lost` instead when the connection to the X11 display breaks. `lost`
// must end the process. Nothing happens on other displays.
void on_display_lost(void (*lost)());

}  // namespace veska::platform
