#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <grpcpp/channel.h>

#include "updater/common/error/error.h"
#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"

namespace connectors::grpc {

// Dials the target on a fresh channel until one is ready, the connection pause
// apart; `attempted` hears every attempt's outcome (to log it) before the pause.
boost::asio::awaitable<std::shared_ptr<::grpc::Channel>> connectUntilReady(
    Transport& transport, const std::string& target, const ConnectorOptions& options,
    const std::function<void(const updater::Result<void>&)>& attempted);

}  // namespace connectors::grpc
