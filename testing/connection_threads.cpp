/*
 * Runs each piece of work on its own thread. Threads whose work has finished are joined whenever
 * new work starts, and the rest on destruction, which blocks until every piece of work returns.
 */
#include "testing/connection_threads.h"

namespace edge_testing {

ConnectionThreads::~ConnectionThreads() {
  for (Running& running : running_) running.thread.join();
}

void ConnectionThreads::run(std::function<void()> work) {
  joinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  running_.push_back({done, std::thread([work = std::move(work), done] {
                         work();
                         *done = true;
                       })});
}

void ConnectionThreads::joinFinished() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (*it->done) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace edge_testing
