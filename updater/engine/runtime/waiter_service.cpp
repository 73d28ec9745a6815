#include "updater/engine/runtime/waiter_service.h"

#include "updater/engine/runtime/waiter.h"

namespace updater::runtime {

boost::asio::execution_context::id WaiterService::id;

WaiterService::WaiterService(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

bool WaiterService::add(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(m_mutex);
  if (m_shutdown) return false;
  waiter->m_position = m_waiters.insert(m_waiters.end(), waiter);
  waiter->m_listed = true;
  return true;
}

void WaiterService::remove(Waiter& waiter) {
  std::shared_ptr<Waiter> last;  // released after the lock: it may be the last owner
  std::lock_guard lock(m_mutex);
  if (!waiter.m_listed) return;
  waiter.m_listed = false;
  last = std::move(*waiter.m_position);
  m_waiters.erase(waiter.m_position);
}

void WaiterService::shutdown() {
  std::list<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(m_mutex);
    m_shutdown = true;
    waiters.swap(m_waiters);
    for (const auto& waiter : waiters) waiter->m_listed = false;
  }
  // Dropping a handler destroys its task, whose destructors may wake other
  // waiters of this list: their wake is posted and the scheduler drops it.
  for (const auto& waiter : waiters) waiter->drop();
}

}  // namespace updater::runtime
