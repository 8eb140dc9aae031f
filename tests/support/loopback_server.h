#pragma once
// An HTTP server on 127.0.0.1 with an ephemeral port, for tests that need a
// peer. Add routes through server(), then start(); the destructor stops it.
#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace veska::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return server_; }
  // Binds and starts serving; requests may be sent as soon as this returns.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace veska::testing
