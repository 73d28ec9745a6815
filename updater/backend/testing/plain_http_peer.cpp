/*
 * Each accepted connection is handed to serve on the loopback server's thread. serve reads the
 * head until the blank line or EOF, records only its first line under the mutex, writes the fixed
 * answer and closes. requests() copies the list under the same lock, so a test can read it while
 * other connections are still being served.
 */
#include "updater/backend/testing/plain_http_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace updater::backend_testing {

PlainHttpPeer::PlainHttpPeer(std::string answer)
    : answer_(std::move(answer)), server_([this](int fd) { serve(fd); }) {}

std::vector<std::string> PlainHttpPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Reading one byte at a time stops exactly at the end of the head and never consumes body bytes.
// If the client closes first, head keeps whatever arrived, possibly nothing.
void PlainHttpPeer::serve(int fd) {
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
  {
    std::lock_guard lock(mutex_);
    // With no CRLF, find yields npos and substr keeps the whole head.
    requests_.push_back(head.substr(0, head.find("\r\n")));
  }
  if (::write(fd, answer_.data(), answer_.size()) < 0) {
    // The client left early; its request is recorded all the same.
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace updater::backend_testing
