#pragma once
#include <cstddef>
#include <string>

namespace veska::platform {

// `bytes` bytes of the system's random source as lower-case hexadecimal: a
// secret that passes unchanged through headers, the environment and JSON.
std::string random_token(std::size_t bytes);

}  // namespace veska::platform
