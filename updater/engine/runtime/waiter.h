// One suspended wait of a task that another thread ends: the waking side
// holds the waiter (weakly, so that a runtime that went with its task leaves
// nothing to wake) and calls `wake`; the task resumes on its own executor.
// A wait ends exactly once: woken, cancelled through the task's cancellation
// slot (operation_aborted), or dropped with its context.
//
// This costs one post per wake-up and no timer: a timer wait re-arms the
// reactor's timer descriptor on every wait and its cancellation adds a second
// trip through the scheduler.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

#include "updater/engine/runtime/waiter_service.h"

namespace updater::runtime {

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  Waiter(Handler handler, boost::asio::any_io_executor executor, WaiterService& service)
      : m_handler(std::move(handler)), m_executor(std::move(executor)), m_service(service) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Posts the completion to the waiting task's executor; false when the wait
  // has already ended.
  bool wake(boost::system::error_code ec = {}) {
    std::lock_guard lock(m_mutex);
    if (!m_handler) return false;
    // Posted under the lock: the context's shutdown takes it too (`drop`),
    // so the context cannot go while this post runs.
    boost::asio::post(m_executor, [self = shared_from_this(), handler = std::move(m_handler), ec]() mutable {
      self->m_service.remove(*self);
      handler.get_cancellation_slot().clear();
      std::move(handler)(ec);
    });
    return true;
  }

 private:
  friend class WaiterService;

  void drop() {
    Handler handler;
    {
      std::lock_guard lock(m_mutex);
      // swap, not move assignment: this Boost's move assignment copies.
      handler.swap(m_handler);
    }
    // `handler` (and the task it owns) goes here, outside the lock.
  }

  std::mutex m_mutex;
  Handler m_handler;  // guarded by m_mutex; empty (moved from) once the wait ended
  const boost::asio::any_io_executor m_executor;
  WaiterService& m_service;
  // The service's list: the service's hold on the waiter until it ends.
  std::shared_ptr<Waiter> m_keep;  // guarded by the service's mutex
  Waiter* m_previous = nullptr;    // guarded by the service's mutex
  Waiter* m_next = nullptr;        // guarded by the service's mutex
};

namespace detail {

struct CancelWait {
  std::weak_ptr<Waiter> waiter;
  void operator()(boost::asio::cancellation_type) const {
    if (auto held = waiter.lock()) held->wake(boost::asio::error::operation_aborted);
  }
};

}  // namespace detail

// Waits until the waiter is woken. `enlist(const std::shared_ptr<Waiter>&)`
// hands the waiter to the waking side; it answers false when the wait is
// already over (the waiter is then woken at once, through a post).
template <typename Enlist, typename Token>
auto asyncWait(const boost::asio::any_io_executor& executor, Enlist& enlist, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [&executor, &enlist](auto handler) {
        auto own = boost::asio::get_associated_executor(handler, executor);
        auto& service =
            boost::asio::use_service<WaiterService>(boost::asio::query(own, boost::asio::execution::context));
        // The wrapper hooks its own cancellation state into the handler's
        // slot; the cancellation of the wait goes into the wrapper's slot.
        Waiter::Handler wrapped(std::move(handler));
        auto slot = wrapped.get_cancellation_slot();
        auto waiter = std::make_shared<Waiter>(std::move(wrapped), std::move(own), service);
        if (slot.is_connected()) slot.template emplace<detail::CancelWait>(detail::CancelWait{waiter});
        if (!service.add(waiter)) {
          waiter->wake(boost::asio::error::operation_aborted);
          return;
        }
        if (!enlist(waiter)) waiter->wake();
      },
      token);
}

}  // namespace updater::runtime
