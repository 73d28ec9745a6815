#include "updater/engine/connectors/grpc/live_calls.h"

#include <utility>

namespace connectors::grpc {

void LiveCalls::started() {
  std::lock_guard lock(m_mutex);
  ++m_live;
}

void LiveCalls::ended(std::shared_ptr<void> remains) {
  bool none = false;
  {
    std::lock_guard lock(m_mutex);
    m_remains.push_back(std::move(remains));
    none = --m_live == 0;
  }
  m_changed.notify_all();
  if (none) m_none.notify();
}

std::size_t LiveCalls::count() const {
  std::lock_guard lock(m_mutex);
  return m_live;
}

void LiveCalls::release() {
  std::vector<std::shared_ptr<void>> remains;
  {
    std::lock_guard lock(m_mutex);
    remains.swap(m_remains);
  }
  // Freed without the lock: the last reference to the queue that goes here
  // joins its thread, which may be about to call `ended`.
  remains.clear();
}

bool LiveCalls::waitUntilNone(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [this] { return m_live == 0; });
}

}  // namespace connectors::grpc
