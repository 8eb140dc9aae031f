#pragma once

namespace veska {

// Starts the host; never returns (the process ends inside the shell's loop).
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace veska
