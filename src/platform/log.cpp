#include "platform/log.h"

#include <cstdio>
#include <string>

namespace veska::platform {

void log_line(std::string_view line) {
  // One write per line, so lines of several threads do not interleave.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace veska::platform
