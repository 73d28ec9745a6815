// The service manager's notification socket, owned by a test: a program
// started with NOTIFY_SOCKET naming it sends "READY=1" and the like here.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace edge_testing {

class NotifySocket {
 public:
  // Binds a unix datagram socket at the path (at most 107 bytes long).
  explicit NotifySocket(std::string path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next datagram, or nothing within the limit.
  std::optional<std::string> receive(std::chrono::milliseconds limit);

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace edge_testing
