// The threads of a test server's connections: each runs until its
// connection ends; finished ones are joined whenever a new one starts, the
// rest when the owner goes.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace edge_testing {

class ConnectionThreads {
 public:
  ConnectionThreads() = default;
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Called from one thread only (the owner's accept loop).
  void run(std::function<void()> work);

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  void joinFinished();

  std::list<Running> running_;
};

}  // namespace edge_testing
