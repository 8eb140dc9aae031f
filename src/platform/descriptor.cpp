/*
 * Releases Descriptor handles, closing a descriptor only when it is non-negative.
 */
#include "platform/descriptor.h"

#include <unistd.h>

namespace veska::platform {

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace veska::platform
