// The threads of a benchmark server's connections: each runs until its
// connection ends; finished ones are joined whenever a new one starts, the
// rest when the owner goes.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace bench {

class Connection_threads {
 public:
  Connection_threads() = default;
  ~Connection_threads();
  Connection_threads(const Connection_threads&) = delete;
  Connection_threads& operator=(const Connection_threads&) = delete;

  // Called from one thread only (the owner's accept loop).
  void run(std::function<void()> work);

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  void join_finished();

  std::list<Running> m_running;
};

}  // namespace bench
