#include "support/loopback_server.h"

#include <stdexcept>

namespace veska::testing {

void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
  // The socket already listens, so connections queue until the loop accepts.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) return;
  // stop() only acts once the accept loop runs.
  while (!server_.is_running()) std::this_thread::yield();
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace veska::testing
