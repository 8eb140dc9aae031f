#pragma once
// A small window for a start that cannot go on, so that someone who started
// the app from the desktop, with no terminal to show standard error, learns
// why.
#include <string_view>

namespace veska::platform {

// Shows `message` under the heading `title` in a window of the app's class
// (`identifier`) and returns when the user closes it. Returns at once when no
// display can be opened.
void show_error_window(int& argc, char**& argv, std::string_view identifier, std::string_view title,
                       std::string_view message);

}  // namespace veska::platform
