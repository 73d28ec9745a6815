// The transport floor of a call through a unix stream socket: a thread that
// answers each request frame with a reply frame of given sizes, each side
// writing once and reading once per message, as little as a call can cost.
#pragma once

#include <cstddef>
#include <thread>

#include "bench/routine_roundtrip/grpc_ping_pong.h"

namespace bench {

class UnixPingPong {
 public:
  UnixPingPong(std::size_t requestBytes, std::size_t replyBytes);
  ~UnixPingPong();
  UnixPingPong(const UnixPingPong&) = delete;
  UnixPingPong& operator=(const UnixPingPong&) = delete;

  // `requests` timed round trips.
  Stats round(int requests);

 private:
  void answer();

  std::size_t requestBytes_;
  std::size_t replyBytes_;
  int client_ = -1;
  int server_ = -1;
  std::thread answerer_;
};

}  // namespace bench
