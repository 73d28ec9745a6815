// A channel for the engine's triggers with room for a fixed number of
// elements (one, unless made with more), taken oldest first. Senders on any
// thread; one receiver on the runtime. Every send rings the receiver's
// doorbell, which the receiver may share between several slots, so it can
// wait for all of them without a receive that a cancellation could lose.
//
// Senders never wait: a send that finds no room or the channel closed fails
// at once (the two told apart) and drops its element. The flash-alert sender
// on the SDK's network thread relies on that, since the same thread delivers
// every other vehicle topic. A sender can be closed for good: every later
// send of it fails, while the slot and its other senders go on.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "updater/engine/runtime/notify.h"

namespace updater::runtime {

enum class SendError { Full, Closed };

namespace detail {

template <typename T>
class SlotState {
 public:
  SlotState(std::shared_ptr<Notify> doorbell, std::size_t capacity)
      : m_doorbell(std::move(doorbell)), m_capacity(capacity) {}

  std::size_t capacity() const { return m_capacity; }

  // `senderClosed` is the sending end's own flag, guarded by this state's mutex.
  std::optional<SendError> trySend(T value, const bool& senderClosed) {
    {
      std::lock_guard lock(m_mutex);
      if (m_receiverGone || senderClosed) return SendError::Closed;
      if (m_values.size() >= m_capacity) return SendError::Full;
      m_values.push_back(std::move(value));
    }
    m_doorbell->notify();
    return std::nullopt;
  }

  void closeSender(bool& senderClosed) {
    std::lock_guard lock(m_mutex);
    senderClosed = true;
  }

  std::optional<T> tryReceive() {
    std::lock_guard lock(m_mutex);
    if (m_values.empty()) return std::nullopt;
    std::optional<T> value(std::move(m_values.front()));
    m_values.pop_front();
    return value;
  }

  bool sendersGone() {
    std::lock_guard lock(m_mutex);
    return m_senders == 0 && m_values.empty();
  }
  void addSender() {
    std::lock_guard lock(m_mutex);
    ++m_senders;
  }
  void removeSender() {
    bool last = false;
    {
      std::lock_guard lock(m_mutex);
      last = --m_senders == 0;
    }
    if (last) m_doorbell->notify();  // the receiver notices the channel closed
  }
  void receiverGone() {
    std::lock_guard lock(m_mutex);
    m_receiverGone = true;
    m_values.clear();
  }

 private:
  std::shared_ptr<Notify> m_doorbell;
  const std::size_t m_capacity;
  std::mutex m_mutex;
  std::deque<T> m_values;          // guarded by m_mutex; oldest first
  std::size_t m_senders = 0;       // guarded by m_mutex
  bool m_receiverGone = false;     // guarded by m_mutex
};

}  // namespace detail

template <typename T>
class SlotSender {
 public:
  explicit SlotSender(std::shared_ptr<detail::SlotState<T>> state) : m_state(std::move(state)) { m_state->addSender(); }
  SlotSender(const SlotSender& other) : SlotSender(other.m_state) {}
  SlotSender(SlotSender&& other) noexcept : m_state(std::move(other.m_state)), m_closed(other.m_closed) {}
  SlotSender& operator=(const SlotSender& other) {
    SlotSender copy(other);
    std::swap(m_state, copy.m_state);
    m_closed = false;
    return *this;
  }
  ~SlotSender() {
    if (m_state) m_state->removeSender();
  }

  std::optional<SendError> trySend(T value) const { return m_state->trySend(std::move(value), m_closed); }
  // Closes this sending end for good (not its copies): every later send of
  // it fails with Closed.
  void close() { m_state->closeSender(m_closed); }
  // How many elements the channel holds at most.
  std::size_t capacity() const { return m_state->capacity(); }

 private:
  std::shared_ptr<detail::SlotState<T>> m_state;
  bool m_closed = false;  // guarded by the state's mutex; a copy starts open
};

template <typename T>
class SlotReceiver {
 public:
  explicit SlotReceiver(std::shared_ptr<detail::SlotState<T>> state) : m_state(std::move(state)) {}
  SlotReceiver(SlotReceiver&& other) noexcept = default;
  SlotReceiver& operator=(SlotReceiver&& other) noexcept = default;
  SlotReceiver(const SlotReceiver&) = delete;
  SlotReceiver& operator=(const SlotReceiver&) = delete;
  ~SlotReceiver() {
    if (m_state) m_state->receiverGone();
  }

  std::optional<T> tryReceive() { return m_state->tryReceive(); }
  // No sender left and nothing pending: no element can ever arrive.
  bool closed() const { return m_state->sendersGone(); }

 private:
  std::shared_ptr<detail::SlotState<T>> m_state;
};

template <typename T>
std::pair<SlotSender<T>, SlotReceiver<T>> makeSlot(std::shared_ptr<Notify> doorbell, std::size_t capacity = 1) {
  auto state = std::make_shared<detail::SlotState<T>>(std::move(doorbell), capacity);
  return {SlotSender<T>(state), SlotReceiver<T>(state)};
}

}  // namespace updater::runtime
