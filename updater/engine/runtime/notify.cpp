#include "updater/engine/runtime/notify.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace updater::runtime {

void Notify::notify() {
  std::shared_ptr<boost::asio::steady_timer> waiter;
  {
    std::lock_guard lock(m_mutex);
    m_permit = true;
    waiter = m_waiter.lock();
    m_waiter.reset();
  }
  if (waiter) boost::asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
}

boost::asio::awaitable<void> Notify::notified() {
  for (;;) {
    const auto executor = co_await boost::asio::this_coro::executor;  // own statement: see blocking.h
    auto timer = std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(m_mutex);
      if (m_permit) {
        m_permit = false;
        co_return;
      }
      m_waiter = timer;
    }
    boost::system::error_code ec;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    {
      std::lock_guard lock(m_mutex);
      if (m_waiter.lock() == timer) m_waiter.reset();
    }
    const auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() != boost::asio::cancellation_type::none) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }
}

}  // namespace updater::runtime
