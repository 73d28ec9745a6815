/*
 * Times round trips of fixed-size frames over a unix stream socket pair. A thread of its own
 * answers on one end. Each round writes a request of requestBytes on the other end and blocks
 * until it has read a full reply of replyBytes. Only the sizes matter; the contents are filler,
 * and the answerer ignores what it reads. The destructor shuts down the client end, which ends the
 * answerer's loop, and only then joins the thread and closes both ends.
 */
#include "bench/routine_roundtrip/unix_ping_pong.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Loops over partial reads and retries on EINTR. It returns false on error, or on end of stream (n
// == 0) before size bytes arrive.
bool readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Same loop for writes: it keeps writing until everything is sent, and returns false on any error
// but EINTR.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

UnixPingPong::UnixPingPong(std::size_t requestBytes, std::size_t replyBytes)
    : requestBytes_(requestBytes), replyBytes_(replyBytes) {
  int fds[2];
  // SOCK_CLOEXEC keeps both descriptors from being inherited by programs this process starts with
  // exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  client_ = fds[0];
  server_ = fds[1];
  answerer_ = std::thread([this] { answer(); });
}

UnixPingPong::~UnixPingPong() {
  ::shutdown(client_, SHUT_RDWR);
  answerer_.join();
  ::close(client_);
  ::close(server_);
}

void UnixPingPong::answer() {
  std::vector<char> request(requestBytes_);
  const std::vector<char> reply(replyBytes_, 'r');
  while (readAll(server_, request.data(), request.size())) {
    if (!writeAll(server_, reply.data(), reply.size())) return;
  }
}

Stats UnixPingPong::round(int requests) {
  const std::vector<char> request(requestBytes_, 'q');
  std::vector<char> reply(replyBytes_);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(requests));
  const auto begin = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    // A short read or write means the answerer is gone. The error is thrown rather than returning
    // timings for a partial round.
    if (!writeAll(client_, request.data(), request.size()) || !readAll(client_, reply.data(), reply.size())) {
      throw std::runtime_error("the unix ping-pong peer went away");
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return summarise(std::move(micros), Clock::now() - begin);
}

}  // namespace bench
