/*
 * Runs each piece of work on its own thread with a shared done flag that the thread sets after the
 * work returns. Each run first joins and drops the threads whose flag is set, and the destructor
 * joins the rest.
 */
#include "bench/tunnelgate_relay/connection_threads.h"

namespace bench {

Connection_threads::~Connection_threads() {
  // Blocks until every remaining work has returned.
  for (Running& running : m_running) running.thread.join();
}

void Connection_threads::run(std::function<void()> work) {
  join_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_running.push_back({done, std::thread([work = std::move(work), done] {
                         work();
                         *done = true;
                       })});
}

void Connection_threads::join_finished() {
  for (auto it = m_running.begin(); it != m_running.end();) {
    if (*it->done) {
      it->thread.join();
      it = m_running.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace bench
