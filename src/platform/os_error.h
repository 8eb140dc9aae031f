#pragma once
#include <cstring>
#include <string>

#include "base/result.h"

namespace veska::platform {

// An operating-system error as the host reports it, e.g.
// "No such file or directory (os error 2)".
inline std::string os_error_suffix(int error_number) { return " (os error " + std::to_string(error_number) + ")"; }

inline std::string os_error_text(int error_number) { return std::strerror(error_number) + os_error_suffix(error_number); }

// The error for a failed system call, its number kept beside the text.
inline Error os_error(int error_number) { return Error{os_error_text(error_number), error_number}; }

}  // namespace veska::platform
