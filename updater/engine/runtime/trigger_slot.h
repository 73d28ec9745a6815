// A channel with room for one element, for the engine's triggers. Senders on
// any thread; one receiver on the runtime. Every send rings the receiver's
// doorbell, which the receiver may share between several slots, so it can
// wait for all of them without a receive that a cancellation could lose.
//
// Senders try without waiting (full and closed are told apart), or block their
// own thread until the slot is free (the flash-alert send on the SDK's network
// thread). A sender can be closed for good: its blocked send and every later
// one fail at once and drop their element, while the slot and its other
// senders go on.
#pragma once

#include <condition_variable>
#include <cstdint>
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
  explicit SlotState(std::shared_ptr<Notify> doorbell) : m_doorbell(std::move(doorbell)) {}

  // `senderClosed` is the sending end's own flag, guarded by this state's mutex.
  std::optional<SendError> trySend(T value, const bool& senderClosed) {
    {
      std::lock_guard lock(m_mutex);
      if (m_receiverGone || senderClosed) return SendError::Closed;
      if (m_value) return SendError::Full;
      m_value = std::move(value);
    }
    m_doorbell->notify();
    return std::nullopt;
  }

  // Blocks while the slot is taken; Closed when the receiver is gone or the
  // sending end was closed.
  std::optional<SendError> sendBlocking(T value, const bool& senderClosed) {
    {
      std::unique_lock lock(m_mutex);
      m_freed.wait(lock, [&] { return m_receiverGone || senderClosed || !m_value; });
      if (m_receiverGone || senderClosed) return SendError::Closed;
      m_value = std::move(value);
    }
    m_doorbell->notify();
    return std::nullopt;
  }

  void closeSender(bool& senderClosed) {
    {
      std::lock_guard lock(m_mutex);
      senderClosed = true;
    }
    m_freed.notify_all();
  }

  std::optional<T> tryReceive() {
    std::optional<T> value;
    {
      std::lock_guard lock(m_mutex);
      value.swap(m_value);
    }
    if (value) m_freed.notify_all();
    return value;
  }

  bool sendersGone() {
    std::lock_guard lock(m_mutex);
    return m_senders == 0 && !m_value;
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
    {
      std::lock_guard lock(m_mutex);
      m_receiverGone = true;
      m_value.reset();
    }
    m_freed.notify_all();
  }

 private:
  std::shared_ptr<Notify> m_doorbell;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::optional<T> m_value;        // guarded by m_mutex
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
  std::optional<SendError> sendBlocking(T value) const { return m_state->sendBlocking(std::move(value), m_closed); }
  // Closes this sending end for good (not its copies): a send that blocks in
  // it now and every later one fail with Closed at once.
  void close() { m_state->closeSender(m_closed); }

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
std::pair<SlotSender<T>, SlotReceiver<T>> makeSlot(std::shared_ptr<Notify> doorbell) {
  auto state = std::make_shared<detail::SlotState<T>>(std::move(doorbell));
  return {SlotSender<T>(state), SlotReceiver<T>(state)};
}

}  // namespace updater::runtime
