// A doorbell: one stored permit and at most one waiting task. `notify` may be
// called from any thread; it stores the permit (a second ring before the wait
// changes nothing) and wakes the waiter on the waiter's own executor. A waiter
// that is cancelled consumes nothing.
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace updater::runtime {

class Notify {
 public:
  void notify();
  // Completes once a permit is there and takes it; throws operation_aborted
  // when the waiting task is cancelled.
  boost::asio::awaitable<void> notified();

 private:
  std::mutex m_mutex;
  bool m_permit = false;                               // guarded by m_mutex
  // Only the waiting task owns its timer: when the task goes with its
  // runtime, a later ring from another thread finds nothing to wake.
  std::weak_ptr<boost::asio::steady_timer> m_waiter;  // guarded by m_mutex
};

}  // namespace updater::runtime
