#pragma once
// Whether a program listens on a TCP port of a local address, asked before a
// server of ours is started there.
#include <string>

namespace veska::platform {

// True when some program takes connections on `port` of the IPv4 address
// `host` (listening there or on every address). Asked by connecting, not by
// binding: a server that shares its port (SO_REUSEPORT) lets a bind succeed,
// and connections that are waiting out their time after a server ended make
// one fail though nobody listens.
bool tcp_port_taken(const std::string& host, int port);

}  // namespace veska::platform
