// Keeps the waits started on one execution context that another thread may
// still wake. A waiter holds its task's completion handler, which owns the
// task; when the context shuts down, the service drops those handlers (and so
// the tasks) the way the context drops its own pending operations, and a wake
// that comes later from another thread finds nothing to run.
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/execution_context.hpp>

namespace updater::runtime {

class Waiter;

class WaiterService final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit WaiterService(boost::asio::execution_context& context);

  // Keeps the waiter until `remove`; false once the context shuts down.
  bool add(const std::shared_ptr<Waiter>& waiter);
  void remove(Waiter& waiter);

 private:
  void shutdown() override;

  std::mutex m_mutex;
  bool m_shutdown = false;     // guarded by m_mutex
  Waiter* m_first = nullptr;  // guarded by m_mutex; linked through the waiters, each keeping itself
};

}  // namespace updater::runtime
