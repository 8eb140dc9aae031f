#pragma once
// The host's few notes for whoever reads its standard error: what went wrong
// but let the app go on.
#include <string_view>

namespace veska::platform {

// Writes `line` and a line break to standard error at once.
void log_line(std::string_view line);

}  // namespace veska::platform
