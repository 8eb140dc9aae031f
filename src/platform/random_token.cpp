#include "platform/random_token.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace veska::platform {

std::string random_token(std::size_t bytes) {
  // Safe from several threads and more than once; the random source needs it.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  std::vector<unsigned char> random(bytes);
  randombytes_buf(random.data(), random.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  sodium_memzero(random.data(), random.size());
  hex.pop_back();
  return hex;
}

}  // namespace veska::platform
