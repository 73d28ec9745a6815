// The stream driver of a connector: runs one bidirectional stream from its
// opening through the registration exchange to its end. Every failure is
// logged here; the caller reconnects after it returns, told whether any
// message reached the message handler (see reconnect_pause.h).
//
// Outgoing messages go through a channel with room for one, whose receiving
// side feeds the stream one write at a time. Replies to a message are put into
// it before the next message is read, so a slow transport holds back reading.
// A handler that is safe on any thread may instead answer on the transport's
// queue thread once the registration is settled (`Delivery::OnQueueThread`):
// its replies are written, and the next message read, without a round
// through the runtime.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/common/log/log.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/errors.h"
#include "updater/engine/connectors/grpc/status_text.h"
#include "updater/engine/runtime/race.h"

namespace connectors::grpc {

// Settled registration: the stream goes on to the message loop, or the error ends it.
using Registration = tl::expected<void, errors::Error>;

template <typename Request, typename Response>
using RegistrationHandler = std::function<boost::asio::awaitable<Registration>(BidiStream<Request, Response>&)>;

// Runs to completion without waiting; the replies to send, in order.
template <typename Request, typename Response>
using MessageHandler = std::function<std::vector<Request>(const Response&)>;

// Where the message handler runs.
enum class Delivery { OnRuntime, OnQueueThread };

// The next message while the registration is being settled. At the end of
// the stream nothing, and `ended` tells the outcome: the status's text for a
// failed call, registered for a clean end (the message loop then finds the end).
template <typename Request, typename Response>
boost::asio::awaitable<std::optional<Response>> readDuringRegistration(BidiStream<Request, Response>& stream,
                                                                       Registration& ended) {
  std::optional<Response> message = co_await stream.read();
  if (message) co_return message;
  const ::grpc::Status status = co_await stream.finish();
  if (status.ok()) {
    ended = Registration{};
  } else {
    ended = tl::unexpected(errors::Error{statusText(status)});
  }
  co_return std::nullopt;
}

namespace detail {

template <typename Request>
using Outgoing = boost::asio::experimental::channel<void(boost::system::error_code, Request)>;

inline boost::asio::awaitable<void> waitForever() {
  const auto executor = co_await boost::asio::this_coro::executor;  // own statement: GCC 12
  boost::asio::steady_timer timer(executor, boost::asio::steady_timer::time_point::max());
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The outgoing half: writes what the channel yields, one message at a time.
// A failed write closes the channel, so later sends see the stream gone.
// Never completes; it ends by cancellation.
template <typename Request, typename Response>
boost::asio::awaitable<bool> pump(std::shared_ptr<Outgoing<Request>> outgoing,
                                  std::shared_ptr<BidiStream<Request, Response>> stream) {
  for (;;) {
    boost::system::error_code ec;
    Request message = co_await outgoing->async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) break;
    const bool written = co_await stream->write(message);
    if (!written) break;
  }
  outgoing->close();
  co_await waitForever();
  co_return false;
}

// True when at least one message reached the message handler.
template <typename Request, typename Response>
boost::asio::awaitable<bool> incoming(std::shared_ptr<Outgoing<Request>> outgoing,
                                      std::shared_ptr<BidiStream<Request, Response>> stream,
                                      const RegistrationHandler<Request, Response>& onRegistration,
                                      const MessageHandler<Request, Response>& onMessage, Delivery delivery) {
  constexpr const char* kTarget = "connectors::grpc";
  const Registration registered = co_await onRegistration(*stream);
  if (!registered) {
    UPD_ERROR(kTarget, "Connection failed: {}", registered.error());
    co_return false;
  }
  if (delivery == Delivery::OnQueueThread) {
    const auto served = co_await stream->serve(onMessage);
    if (served.failure) std::rethrow_exception(served.failure);
    if (served.writeFailed) UPD_ERROR(kTarget, "Communication failed: {}", "channel closed");
    UPD_ERROR(kTarget, "Communication failed: {}", "Server Stream closed");
    co_return served.delivered;
  }
  bool delivered = false;
  std::vector<Request> pending;
  for (;;) {
    for (auto& reply : pending) {
      boost::system::error_code ec;
      co_await outgoing->async_send(boost::system::error_code{}, std::move(reply),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) UPD_ERROR(kTarget, "Communication failed: {}", "channel closed");
    }
    pending.clear();
    const std::optional<Response> message = co_await stream->read();
    if (!message) {
      UPD_ERROR(kTarget, "Communication failed: {}", "Server Stream closed");
      co_return delivered;
    }
    delivered = true;
    pending = onMessage(*message);
  }
}

}  // namespace detail

// Arguments by reference and copied first: GCC 12 mishandles coroutine
// parameters of class types.
// True when at least one message reached the message handler.
template <typename Request, typename Response>
boost::asio::awaitable<bool> connect(Transport& transport, const Request& registrationArg,
                                     const typename BidiStream<Request, Response>::Opener& openerArg,
                                     const RegistrationHandler<Request, Response>& onRegistrationArg,
                                     const MessageHandler<Request, Response>& onMessageArg,
                                     Delivery delivery = Delivery::OnRuntime) {
  const Request registration = registrationArg;
  const auto opener = openerArg;
  const auto onRegistration = onRegistrationArg;
  const auto onMessage = onMessageArg;
  const auto executor = co_await boost::asio::this_coro::executor;
  auto outgoing = std::make_shared<detail::Outgoing<Request>>(executor, 1);
  outgoing->try_send(boost::system::error_code{}, registration);
  std::shared_ptr<BidiStream<Request, Response>> stream = BidiStream<Request, Response>::open(transport, opener);
  auto writer = detail::pump(outgoing, stream);
  auto reader = detail::incoming(outgoing, stream, onRegistration, onMessage, delivery);
  // The first to finish ends the other; an exception of either (a fatal
  // callback) ends the driver.
  const auto [delivered, unused] = co_await updater::runtime::raceBoth(std::move(reader), std::move(writer));
  (void)unused;
  outgoing->close();
  co_return delivered.value_or(false);
}

}  // namespace connectors::grpc
