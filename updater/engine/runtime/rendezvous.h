// Channels of capacity zero (operating-mode transitions and their
// confirmations): a send completes only when the receiver takes the value.
// All ends live on the runtime's thread. The channel closes when its receiver
// or its last sender goes; a send that waits when the receiver goes fails as
// closed.
//
// A send bounded by a time-out races the send against a timer and decides by
// the send's own result: a value that was taken counts as handed over even if
// the timer fired in the same moment.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace updater::runtime {

enum class HandOver { Taken, TimedOut, Closed };

namespace detail {

template <typename T>
struct RendezvousState {
  explicit RendezvousState(const boost::asio::any_io_executor& ex) : channel(ex, 0) {}
  boost::asio::experimental::channel<void(boost::system::error_code, T)> channel;
  std::size_t senders = 0;
};

}  // namespace detail

template <typename T>
class RendezvousSender {
 public:
  explicit RendezvousSender(std::shared_ptr<detail::RendezvousState<T>> state) : m_state(std::move(state)) {
    ++m_state->senders;
  }
  RendezvousSender(const RendezvousSender& other) : RendezvousSender(other.m_state) {}
  RendezvousSender(RendezvousSender&& other) noexcept : m_state(std::move(other.m_state)) {}
  RendezvousSender& operator=(const RendezvousSender& other) {
    RendezvousSender copy(other);
    std::swap(m_state, copy.m_state);
    return *this;
  }
  ~RendezvousSender() {
    if (m_state && --m_state->senders == 0) m_state->channel.close();
  }

  // Waits without limit until the value is taken; false when the channel closed.
  boost::asio::awaitable<bool> send(T value) const {
    boost::system::error_code ec;
    co_await m_state->channel.async_send(boost::system::error_code{}, std::move(value),
                                         boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return !ec;
  }

  boost::asio::awaitable<HandOver> sendWithin(T value, std::chrono::steady_clock::duration limit) const {
    auto state = m_state;  // the channel outlives this operation
    if (!state->channel.is_open()) co_return HandOver::Closed;
    const auto executor = co_await boost::asio::this_coro::executor;  // own statement: see blocking.h
    boost::asio::steady_timer timer(executor, limit);
    auto [order, sendError, timerError] =
        co_await boost::asio::experimental::make_parallel_group(
            state->channel.async_send(boost::system::error_code{}, std::move(value), boost::asio::deferred),
            timer.async_wait(boost::asio::deferred))
            .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
    (void)order;
    (void)timerError;
    if (!sendError) co_return HandOver::Taken;
    // The receiver's going cancels a waiting send with the same error as the
    // timer does; the channel, closed by then, tells the two apart.
    if (!state->channel.is_open()) co_return HandOver::Closed;
    co_return HandOver::TimedOut;
  }

  bool closed() const { return !m_state->channel.is_open(); }

 private:
  std::shared_ptr<detail::RendezvousState<T>> m_state;
};

template <typename T>
class RendezvousReceiver {
 public:
  explicit RendezvousReceiver(std::shared_ptr<detail::RendezvousState<T>> state) : m_state(std::move(state)) {}
  RendezvousReceiver(RendezvousReceiver&&) noexcept = default;
  RendezvousReceiver& operator=(RendezvousReceiver&&) noexcept = default;
  ~RendezvousReceiver() { close(); }

  // Closes the channel: later sends fail at once, and so do the sends that
  // wait in it now (closing alone would leave those waiting for ever).
  void close() {
    if (!m_state) return;
    m_state->channel.cancel();
    m_state->channel.close();
  }

  // The next value; nothing when every sender is gone. Cancelling the wait
  // takes no value: a pending send stays for the next receive.
  boost::asio::awaitable<std::optional<T>> receive() {
    boost::system::error_code ec;
    T value = co_await m_state->channel.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::experimental::error::channel_closed) co_return std::nullopt;
    // A cancelled wait reports channel_cancelled; it is a cancellation like any other.
    if (ec == boost::asio::experimental::error::channel_cancelled) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    if (ec) throw boost::system::system_error(ec);
    co_return value;
  }

 private:
  std::shared_ptr<detail::RendezvousState<T>> m_state;
};

template <typename T>
std::pair<RendezvousSender<T>, RendezvousReceiver<T>> makeRendezvous(const boost::asio::any_io_executor& ex) {
  auto state = std::make_shared<detail::RendezvousState<T>>(ex);
  return {RendezvousSender<T>(state), RendezvousReceiver<T>(state)};
}

}  // namespace updater::runtime
