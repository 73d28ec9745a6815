// The engine's cloud connector task: every command message becomes a check
// trigger named "CloudConnector", offered without waiting.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/trigger_slot.h"

namespace updater::trigger::start {

// Never returns; ends when aborted, or with the fatal error when the check
// channel is closed. A plain function: the task keeps its own copies of the
// arguments, so it may be spawned with temporaries.
boost::asio::awaitable<void> connect_cloud_connector_to(connectors::grpc::Transport& transport,
                                                        const std::string& endpoint,
                                                        const runtime::SlotSender<std::string>& check,
                                                        const connectors::grpc::ConnectorOptions& options = {});

}  // namespace updater::trigger::start
