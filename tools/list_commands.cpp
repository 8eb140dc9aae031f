// Writes the host's contract with the page (commands, events and their records)
// to the file named by its one argument (see host_contract_json); a build step,
// so that the page's tests check their side against the host's own declarations.
#include <cstdio>
#include <fstream>

#include "app/host_contract.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  const std::string text = veska::host_contract_json(veska::command_table());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
