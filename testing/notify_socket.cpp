/*
 * Binds a unix datagram socket at a path so a test can receive notification messages, and removes
 * the socket file on destruction when the bind succeeded.
 */
#include "testing/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace edge_testing {

NotifySocket::NotifySocket(std::string path) : path_(std::move(path)) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, which the zero-initialised address supplies; a
  // path that is too long leaves bound_ false.
  if (fd_ < 0 || path_.size() >= sizeof(address.sun_path)) return;
  path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ::unlink(path_.c_str());
  bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) ::close(fd_);
  if (bound_) ::unlink(path_.c_str());
}

std::optional<std::string> NotifySocket::receive(std::chrono::milliseconds limit) {
  pollfd readable{fd_, POLLIN, 0};
  // A timeout, a poll error or a socket that never opened all give nothing.
  if (::poll(&readable, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
  char buffer[512];
  // A datagram longer than the buffer is cut to 512 bytes.
  const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace edge_testing
