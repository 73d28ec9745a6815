// The updater's client of the cloud connector: keeps the command stream
// TolvCommandStream open, registers the command "QVNotify" for the client id
// "%container_update" and calls back once for every command message. The
// updater never answers a command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cloud_connector_messages.pb.h"
#include "cloud_connector_services.grpc.pb.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/connect.h"
#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"

namespace connectors::cloud_connector {

using Request = cloud_connector_messages::v1::CommandEnvelopeReq;
using Response = cloud_connector_messages::v1::CommandEnvelopeResp;
using Stream = grpc::BidiStream<Request, Response>;
// Called once per command message; never waits.
using CommandCallback = std::function<void()>;

// The connection loop, for ever: connect (20 s apart on failure), run the
// stream, reconnect. Ends only when its task is aborted or the callback throws.
boost::asio::awaitable<void> start_cloud_connector(grpc::Transport& transport, const std::string& endpoint,
                                                   const CommandCallback& onCommand,
                                                   const grpc::ConnectorOptions& options);

// A channel that is ready, once an attempt succeeds.
boost::asio::awaitable<std::shared_ptr<::grpc::Channel>> connect(grpc::Transport& transport,
                                                                 const std::string& endpoint,
                                                                 const grpc::ConnectorOptions& options);

// Reads until the registration is settled.
boost::asio::awaitable<grpc::Registration> handle_connect(Stream& stream);

grpc::MessageHandler<Request, Response> new_message_handler(const CommandCallback& onCommand);

Request registrationMessage();

}  // namespace connectors::cloud_connector
