#pragma once
// Who listens on a local TCP port, as far as /proc tells: the socket's inode
// from /proc/net/tcp, then the process that holds it open. Only processes of
// the same user can be looked into; others stay unknown.
#include <sys/types.h>

#include <optional>
#include <string>

namespace veska::platform {

struct PortHolder {
  pid_t pid = 0;
  std::string program;  // the file name of its executable, or its command name
  // It is, or is a child of, another process running this very executable:
  // another window of this app.
  bool another_instance = false;
};

// The process listening on `port` of an IPv4 or IPv6 address; nothing when
// none can be found.
std::optional<PortHolder> tcp_port_holder(int port);

}  // namespace veska::platform
