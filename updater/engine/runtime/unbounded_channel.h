// A channel without capacity limit (the configuration channel): senders on any
// thread never wait; one receiver on the runtime. Sending fails once the
// receiver is gone; receiving ends once every sender is gone and the queue is
// empty.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/runtime/notify.h"

namespace updater::runtime {

namespace detail {

template <typename T>
struct UnboundedState {
  Notify doorbell;
  std::mutex mutex;
  std::deque<T> queue;        // guarded by mutex
  std::size_t senders = 0;    // guarded by mutex
  bool receiverGone = false;  // guarded by mutex
};

}  // namespace detail

template <typename T>
class UnboundedSender {
 public:
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedState<T>> state) : m_state(std::move(state)) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  UnboundedSender(const UnboundedSender& other) : UnboundedSender(other.m_state) {}
  UnboundedSender(UnboundedSender&& other) noexcept : m_state(std::move(other.m_state)) {}
  UnboundedSender& operator=(const UnboundedSender& other) {
    UnboundedSender copy(other);
    std::swap(m_state, copy.m_state);
    return *this;
  }
  ~UnboundedSender() {
    if (!m_state) return;
    {
      std::lock_guard lock(m_state->mutex);
      --m_state->senders;
    }
    m_state->doorbell.notify();
  }

  // False (the value is dropped) when the receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->receiverGone) return false;
      m_state->queue.push_back(std::move(value));
    }
    m_state->doorbell.notify();
    return true;
  }

 private:
  std::shared_ptr<detail::UnboundedState<T>> m_state;
};

template <typename T>
class UnboundedReceiver {
 public:
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedState<T>> state) : m_state(std::move(state)) {}
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&&) noexcept = default;
  ~UnboundedReceiver() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiverGone = true;
    m_state->queue.clear();
  }

  // The next element, or nothing once every sender is gone. Cancelling the
  // wait takes nothing from the queue.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->queue.empty()) {
          T value = std::move(m_state->queue.front());
          m_state->queue.pop_front();
          co_return value;
        }
        if (m_state->senders == 0) co_return std::nullopt;
      }
      co_await m_state->doorbell.notified();
    }
  }

 private:
  std::shared_ptr<detail::UnboundedState<T>> m_state;
};

template <typename T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> makeUnbounded() {
  auto state = std::make_shared<detail::UnboundedState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace updater::runtime
