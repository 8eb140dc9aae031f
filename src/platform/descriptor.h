#pragma once
#include "platform/c_handle.h"

namespace veska::platform {

// Closes `fd` unless it is negative.
void close_descriptor(int fd);

// An open file descriptor, closed with its last owner.
using Descriptor = Handle<int, close_descriptor, -1>;

}  // namespace veska::platform
