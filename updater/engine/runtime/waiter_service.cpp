#include "updater/engine/runtime/waiter_service.h"

#include <vector>

#include "updater/engine/runtime/waiter.h"

namespace updater::runtime {

boost::asio::execution_context::id WaiterService::id;

WaiterService::WaiterService(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

bool WaiterService::add(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(m_mutex);
  if (m_shutdown) return false;
  waiter->m_keep = waiter;
  waiter->m_previous = nullptr;
  waiter->m_next = m_first;
  if (m_first) m_first->m_previous = waiter.get();
  m_first = waiter.get();
  return true;
}

void WaiterService::remove(Waiter& waiter) {
  std::shared_ptr<Waiter> last;  // released after the lock: it may be the last owner
  std::lock_guard lock(m_mutex);
  if (!waiter.m_keep) return;
  if (waiter.m_previous) {
    waiter.m_previous->m_next = waiter.m_next;
  } else {
    m_first = waiter.m_next;
  }
  if (waiter.m_next) waiter.m_next->m_previous = waiter.m_previous;
  last.swap(waiter.m_keep);
}

void WaiterService::shutdown() {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(m_mutex);
    m_shutdown = true;
    for (Waiter* waiter = m_first; waiter; waiter = waiter->m_next) waiters.push_back(std::move(waiter->m_keep));
    m_first = nullptr;
  }
  // Dropping a handler destroys its task, whose destructors may wake other
  // waiters of this list: their wake is posted and the scheduler drops it.
  for (const auto& waiter : waiters) waiter->drop();
}

}  // namespace updater::runtime
