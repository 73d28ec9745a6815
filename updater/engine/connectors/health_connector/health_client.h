// The updater's client of the health connector: keeps one stream open,
// registers as "vexa_vantor", answers the heartbeats addressed to that name
// and turns KOFF and KON into transitions for the engine, answering each once
// the engine confirmed it. It reconnects for as long as the process lives: at
// once after the health connector ended the stream, 4 seconds after an error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "health_messages.pb.h"
#include "updater/common/error/error.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/connectors/health_connector/op_mode_transition.h"
#include "updater/engine/runtime/rendezvous.h"
#include "updater/engine/runtime/sleep.h"

namespace health_connector_health {

constexpr const char* kRegistrationName = "vexa_vantor";

// Called after every connection attempt with its outcome and the endpoint URL.
using ConnectionLogger = void (*)(bool connected, std::string_view url);

struct HealthOptions {
  std::chrono::steady_clock::duration reconnectPause = std::chrono::seconds(4);
  std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(30);
  // How long a transition is offered to the engine.
  std::chrono::steady_clock::duration handOverLimit = std::chrono::seconds(2);
  updater::runtime::Sleeper sleep = updater::runtime::realSleeper();
};

using OutgoingSender = updater::runtime::RendezvousSender<HealthMessages::V1::ClientHealthMessage>;

// The client task; never returns. A plain function: the task keeps its own
// copies of the arguments, so it may be spawned with temporaries.
boost::asio::awaitable<void> connect_with(connectors::grpc::Transport& transport, const std::string& endpoint,
                                          const TransitionSender& transitions, ConnectionLogger logger,
                                          const HealthOptions& options = {});

namespace connect {

// One connection's life: success when the health connector ended the stream.
boost::asio::awaitable<updater::Result<void>> connect_once_with(connectors::grpc::Transport& transport,
                                                                const std::string& endpoint,
                                                                const TransitionSender& transitions,
                                                                ConnectionLogger logger, const HealthOptions& options);

boost::asio::awaitable<void> handle_heart_beat_request(const HealthMessages::V1::CheckHeartbeatReq& request,
                                                       const OutgoingSender& outgoing);

}  // namespace connect

namespace state {

boost::asio::awaitable<void> handle_state_change(int targetSignal, const TransitionSender& transitions,
                                                 const OutgoingSender& outgoing, const HealthOptions& options);

// The responder task: answers the health connector once the engine confirmed.
boost::asio::awaitable<void> respond_with(ConfirmationReceiver& confirmation, const OutgoingSender& outgoing,
                                          int targetSignal);

}  // namespace state

}  // namespace health_connector_health
