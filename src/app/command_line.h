#pragma once
// The options `veska` takes. --help and --version are answered at once; any
// other argument is refused as Linux programs refuse it (the usage on standard
// error, exit status 2). Both end the program before it opens a window or
// touches its data folder.
#include <string>

namespace veska {

struct CommandLine {
  // A WebDriver session may drive the window (`--automation`).
  bool automation = false;
};

// The help text; `--automation` is listed only where it is accepted.
std::string help_text(bool accepts_automation);

// Reads argv[1..]. `accepts_automation` is true only in the window tests'
// program; elsewhere `--automation` is an unknown option like any other.
// Ends the program for --help, --version and anything it does not know.
CommandLine read_command_line(int argc, char** argv, bool accepts_automation);

}  // namespace veska
