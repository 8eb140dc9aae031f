/*
 * Makes a uniquely named folder with mkdtemp, which fills in the pattern's XXXXXX in place, and
 * removes it with its contents on destruction, ignoring errors.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <stdexcept>

namespace veska::testing {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veska-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace veska::testing
