// Writes the host's commands, as the page must call them, to the file named by
// its one argument (see command_list_json); a build step, so that the page's
// tests check its command list against the host's own declarations.
#include <cstdio>
#include <fstream>

#include "app/commands/command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  const std::string text = veska::command_list_json(veska::command_table());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
