/*
 * Implements the doorbell with one mutex guarding the permit and the weak pointer to the single
 * enlisted waiter. `notify` sets the permit and detaches the waiter, then wakes it outside the
 * lock. `notified` takes the permit if present; otherwise it enlists through `asyncWait` and loops
 * to check again after each wake.
 */
#include "updater/engine/runtime/notify.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace updater::runtime {

void Notify::notify() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(m_mutex);
    m_permit = true;
    waiter = m_waiter.lock();
    m_waiter.reset();
  }
  // The wake runs outside the lock and hands over no permit, so the woken task takes it on its
  // next pass through the loop.
  if (waiter) waiter->wake();
}

boost::asio::awaitable<void> Notify::notified() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_permit) {
        m_permit = false;
        co_return;
      }
    }
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;  // own statement: see blocking.h
    auto enlist = [this](const std::shared_ptr<Waiter>& waiter) {
      std::lock_guard lock(m_mutex);
      // A permit that arrived between the first check and enlisting makes the enlist refuse.
      if (m_permit) return false;
      m_waiter = waiter;
      return true;
    };
    boost::system::error_code ec;
    co_await asyncWait(executor, enlist, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    const auto cs = co_await boost::asio::this_coro::cancellation_state;
    // A cancelled waiter throws before looping back, so it consumes no permit and any permit stays
    // stored for the next wait.
    if (cs.cancelled() != boost::asio::cancellation_type::none || ec == boost::asio::error::operation_aborted) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }
}

}  // namespace updater::runtime
