// A doorbell: one stored permit and at most one waiting task. `notify` may be
// called from any thread; it stores the permit (a second ring before the wait
// changes nothing) and wakes the waiter on the waiter's own executor. A waiter
// that is cancelled consumes nothing.
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/runtime/waiter.h"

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
  // Held weakly: when the waiting task goes with its runtime, a later ring
  // from another thread finds nothing to wake.
  std::weak_ptr<Waiter> m_waiter;  // guarded by m_mutex
};

}  // namespace updater::runtime
