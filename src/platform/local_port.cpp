#include "platform/local_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "platform/descriptor.h"

namespace veska::platform {

namespace {

// A listener whose queue is full does not answer at once; it is there all the same.
constexpr int kAnswerMs = 1000;

}  // namespace

bool tcp_port_taken(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe) return false;  // nothing to tell; the server's own start will
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;  // refused: nobody listens
  pollfd wait{.fd = probe.get(), .events = POLLOUT, .revents = 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, kAnswerMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return true;
  int error = 0;
  socklen_t length = sizeof error;
  if (ready < 0 || ::getsockopt(probe.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

}  // namespace veska::platform
