// The routine gate connector: one connection to routinegate's diagnostics
// service carrying two streams, routine 0x0334 and measurement 0x0369. The
// first stream to end ends the other, and the loop connects again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <grpcpp/channel.h>

#include "updater/engine/connectors/diag_connector/measurement_handler.h"
#include "updater/engine/connectors/diag_connector/routines_handler.h"
#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"

namespace connectors::diag_connector {

// Called after every connection attempt with its outcome and the endpoint URL.
using ConnectionLogger = void (*)(bool connected, std::string_view url);

// The connection loop, for ever; ends only when aborted or a callback throws.
boost::asio::awaitable<void> start_diag_connector(grpc::Transport& transport, const std::string& endpoint,
                                                  const measurement_handler::MeasurementCallback& measure,
                                                  const routines_handler::RoutineCallback& onStart,
                                                  ConnectionLogger logger, const grpc::ConnectorOptions& options);

// A ready channel, once an attempt succeeds (20 s between attempts).
boost::asio::awaitable<std::shared_ptr<::grpc::Channel>> connect(grpc::Transport& transport,
                                                                 const std::string& endpoint, ConnectionLogger logger,
                                                                 const grpc::ConnectorOptions& options);

}  // namespace connectors::diag_connector
