// A watched value: one current value with a version. The sending end replaces
// the value and wakes every receiver that waits for a change; each receiver
// reads the latest value and can wait for the next change. The sender can tell
// how many receivers exist.
//
// Senders may run on any thread (the SDK's network thread publishes the
// vehicle state); the wake-up of a waiting receiver is posted to the executor
// of the task that waits (see waiter.h), so receivers only ever run on their
// own runtime.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "updater/engine/runtime/waiter.h"

namespace updater::runtime {

namespace detail {

template <typename T>
class WatchState {
 public:
  explicit WatchState(T value) : m_value(std::move(value)) {}

  T value() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
  }
  std::size_t receivers() const {
    std::lock_guard lock(m_mutex);
    return m_receivers;
  }
  void addReceiver() {
    std::lock_guard lock(m_mutex);
    ++m_receivers;
  }
  void removeReceiver() {
    std::lock_guard lock(m_mutex);
    --m_receivers;
  }

  // Replaces the value unless there is no receiver.
  bool send(T value) {
    std::lock_guard lock(m_mutex);
    if (m_receivers == 0) return false;
    m_value = std::move(value);
    ++m_version;
    wakeAll();
    return true;
  }

  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    wakeAll();
  }

  // The current version and whether the sender is gone.
  std::pair<std::uint64_t, bool> versionAndClosed() const {
    std::lock_guard lock(m_mutex);
    return {m_version, m_closed};
  }

  // Keeps the waiter for the next change unless the version moved past `seen`
  // or the sender is gone (false then).
  bool waitUnlessChanged(std::uint64_t seen, const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(m_mutex);
    if (m_version != seen || m_closed) return false;
    // Waits that ended by cancellation leave expired entries behind.
    std::erase_if(m_waiters, [](const auto& entry) { return entry.expired(); });
    m_waiters.push_back(waiter);
    return true;
  }

 private:
  // Under the lock, which keeps the waiters' buffer for the next waits: a
  // wake only posts and never calls into the waiting task.
  void wakeAll() {
    for (const auto& waiter : m_waiters) {
      if (auto held = waiter.lock()) held->wake();
    }
    m_waiters.clear();
  }

  mutable std::mutex m_mutex;
  T m_value;                                                       // guarded by m_mutex
  std::uint64_t m_version = 0;                                     // guarded by m_mutex
  std::size_t m_receivers = 0;                                     // guarded by m_mutex
  bool m_closed = false;                                           // guarded by m_mutex
  // Held weakly: when a waiting task goes with its runtime, a sender that
  // outlives the runtime finds nothing to wake.
  std::vector<std::weak_ptr<Waiter>> m_waiters;  // guarded by m_mutex
};

}  // namespace detail

template <typename T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
      : m_state(std::move(state)), m_seen(m_state->version()) {
    m_state->addReceiver();
  }
  WatchReceiver(const WatchReceiver& other) : m_state(other.m_state), m_seen(other.m_seen) { m_state->addReceiver(); }
  WatchReceiver(WatchReceiver&& other) noexcept : m_state(std::move(other.m_state)), m_seen(other.m_seen) {}
  WatchReceiver& operator=(const WatchReceiver& other) {
    WatchReceiver copy(other);
    std::swap(m_state, copy.m_state);
    std::swap(m_seen, copy.m_seen);
    return *this;
  }
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    std::swap(m_state, other.m_state);
    std::swap(m_seen, other.m_seen);
    return *this;
  }
  ~WatchReceiver() {
    if (m_state) m_state->removeReceiver();
  }

  // The latest value (a copy).
  T borrow() const { return m_state->value(); }
  // The latest value, which then counts as seen.
  T borrowAndUpdate() {
    m_seen = m_state->version();
    return m_state->value();
  }
  bool hasChanged() const { return m_state->version() != m_seen; }

  // Waits until the value has been replaced since it was last seen; true then,
  // false when the sender is gone. Cancelling the waiting task aborts the wait
  // (operation_aborted is thrown).
  boost::asio::awaitable<bool> changed() {
    for (;;) {
      const auto [version, closed] = m_state->versionAndClosed();
      if (version != m_seen) {
        m_seen = version;
        co_return true;
      }
      if (closed) co_return false;
      const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;  // own statement: see blocking.h
      auto enlist = [this](const std::shared_ptr<Waiter>& waiter) { return m_state->waitUnlessChanged(m_seen, waiter); };
      boost::system::error_code ec;
      co_await asyncWait(executor, enlist, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      const auto cs = co_await boost::asio::this_coro::cancellation_state;
      if (cs.cancelled() != boost::asio::cancellation_type::none || ec == boost::asio::error::operation_aborted) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
    }
  }

 private:
  std::shared_ptr<detail::WatchState<T>> m_state;
  std::uint64_t m_seen;
};

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : m_state(std::move(state)) {}
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) noexcept = default;
  ~WatchSender() {
    if (m_state) m_state->close();
  }

  // Replaces the value and wakes the receivers, also when the value is the
  // same as before; false (value unchanged) when no receiver exists.
  bool send(T value) { return m_state->send(std::move(value)); }
  std::size_t receiverCount() const { return m_state->receivers(); }
  // How many times the value was replaced.
  std::uint64_t version() const { return m_state->version(); }
  T borrow() const { return m_state->value(); }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(m_state); }

 private:
  std::shared_ptr<detail::WatchState<T>> m_state;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> makeWatch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> receiver(state);
  return {WatchSender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace updater::runtime
