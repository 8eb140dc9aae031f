#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace veska::platform {

// Ends the process on an unrecoverable start-up error: "<message>" or
// "<message>: <detail>" on standard error, exit status 1 (or `status`).
[[noreturn]] inline void fatal(std::string_view message, std::string_view detail = {}, int status = 1) {
  std::string line(message);
  if (!detail.empty()) line.append(": ").append(detail);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace veska::platform
