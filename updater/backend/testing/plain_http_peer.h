// A peer that speaks plain HTTP on a loopback port: it records the request
// line of every connection and answers each with the same fixed answer. A
// client that must never talk plain HTTP is shown to have sent nothing here.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "testing/loopback_server.h"

namespace updater::backend_testing {

class PlainHttpPeer {
 public:
  // answer: the whole response, head and body.
  explicit PlainHttpPeer(std::string answer);

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  // One entry per connection: its request line (empty if none arrived).
  std::vector<std::string> requests() const;

 private:
  void serve(int fd);

  const std::string answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  edge_testing::LoopbackServer server_;  // last: its threads use the fields above
};

}  // namespace updater::backend_testing
