// For tests: one health-service stream on a transport, on a channel of its
// own, standing in for a connector's call. The test holds it open for as long
// as it likes and keeps only a weak reference to the channel, so it sees when
// the channel is freed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <grpcpp/channel.h>

#include "health_messages.pb.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/transport.h"

namespace connectors::grpc::testing {

using PeerStreamCall = BidiStream<HealthMessages::V1::ClientHealthMessage, HealthMessages::V1::PlatformHealthMessage>;

struct PeerStream {
  std::unique_ptr<PeerStreamCall> stream;  // touched on the runtime only
  std::weak_ptr<::grpc::Channel> channel;
};

// Opens the stream to "host:port" on the runtime of `executor` and returns
// once it is open; nothing when the peer cannot be reached.
std::optional<PeerStream> openPeerStream(const boost::asio::any_io_executor& executor, Transport& transport,
                                         const std::string& address);

// Drops the stream on the runtime, which cancels its call; returns once dropped.
void dropPeerStream(const boost::asio::any_io_executor& executor, PeerStream& opened);

}  // namespace connectors::grpc::testing
