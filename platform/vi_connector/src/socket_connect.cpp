/*
 * Resolves a host to its stream addresses and tries each in turn with a non-blocking connect,
 * waiting in poll up to one deadline computed at entry. The first address that connects is
 * returned as a blocking descriptor. Otherwise the last error is mapped to a SocketConnect result
 * code and the descriptor is -1.
 */
#include "platform/vi_connector/src/socket_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "vi_connector/socket_connect_result.h"

namespace vi_connector {
namespace {

using Clock = std::chrono::steady_clock;

// A refused connection counts as the target host being unreachable. Any errno not listed here
// counts as a general failure.
int classify(int error) {
  switch (error) {
    case ECONNREFUSED: return SocketConnectTargetHostUnreachable;
    case ENETUNREACH: return SocketConnectNetworkUnreachable;
    case ETIMEDOUT: return SocketConnectTimeout;
    default: return SocketConnectGeneralFailure;
  }
}

// The error of a connect to one address, 0 when connected.
int connectOne(int fd, const addrinfo& entry, Clock::time_point deadline) {
  // On a non-blocking socket a pending connect answers EINPROGRESS. An immediate success, or any
  // other error, is answered at once.
  if (::connect(fd, entry.ai_addr, entry.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  while (true) {
    // The time left is truncated to whole milliseconds, so less than 1 ms left counts as a
    // time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd entryPoll{fd, POLLOUT, 0};
    const int ready = ::poll(&entryPoll, 1, static_cast<int>(left));
    // When a signal interrupts poll, the wait restarts with the time left computed again from the
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof(error);
    // Once the socket is writable the attempt has finished, and SO_ERROR holds its outcome: 0
    // means connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

OpenedSocket openSocket(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // A failed lookup, or an empty list of addresses, is answered as target host unreachable without
  // trying any address.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || list == nullptr) {
    return {SocketConnectTargetHostUnreachable, -1};
  }
  int lastError = ETIMEDOUT;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    lastError = connectOne(fd, *entry, deadline);
    if (lastError == 0) {
      // The caller gets the socket as a plain connect would give it: blocking.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        ::freeaddrinfo(list);
        return {SocketConnectEstablished, fd};
      }
      // If the flags cannot be restored, the socket is closed and its errno becomes the last
      // error.
      lastError = errno;
    }
    ::close(fd);
    // Errors other than a time-out move on to the next address.
    if (lastError == ETIMEDOUT) break;  // the time-out is shared by all addresses
  }
  ::freeaddrinfo(list);
  return {classify(lastError), -1};
}

}  // namespace vi_connector
