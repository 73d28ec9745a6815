/*
 * Implements HealthConnector on a generic StreamServer specialised for raw gRPC byte buffers. The
 * service's single bidirectional method opens a new stream reactor on that server. Each arriving
 * buffer is flattened to bytes and parsed as a ClientHealthMessage when it can be. Outgoing
 * messages are serialized into one-slice buffers. Stream bookkeeping, waiting, writing and ending
 * belong to the server; this file adds protobuf parsing and building, registration lookup and the
 * keep-alive options. Using the raw callback method keeps the arriving bytes even when they do not
 * parse.
 */
#include "sim/health_connector/health_connector.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>

#include "health_services.grpc.pb.h"
#include "sim/stream_server/stream_server.h"

namespace sim {
namespace {

using RawService = HealthServices::V1::HealthService::WithRawCallbackMethod_RegisterForHealthMessagesStream<
    HealthServices::V1::HealthService::Service>;

std::string toString(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  // If the buffer cannot be dumped, the result is an empty string.
  if (!buffer.Dump(&slices).ok()) return out;
  // Slices are appended in order, giving the message bytes exactly as they arrived.
  for (const auto& slice : slices) out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return out;
}

grpc::ByteBuffer toBuffer(const std::string& bytes) {
  // The bytes are placed in a single slice, which the buffer is built from.
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

using Server = StreamServer<grpc::ByteBuffer, grpc::ByteBuffer, HealthConnector::Received>;

HealthConnector::Received receivedOf(const grpc::ByteBuffer& buffer) {
  HealthConnector::Received received;
  received.bytes = toString(buffer);
  HealthMessages::V1::ClientHealthMessage message;
  // The bytes are kept whatever happens; message stays empty when parsing fails, which lets tests
  // see malformed input.
  if (message.ParseFromString(received.bytes)) received.message = std::move(message);
  return received;
}

class Service final : public RawService {
 public:
  explicit Service(Server& server) : m_server(server) {}

  grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* RegisterForHealthMessagesStream(
      grpc::CallbackServerContext*) override {
    // Every incoming call gets a new reactor from the server, which numbers the streams in the
    // order they open.
    return m_server.open();
  }

 private:
  // This is a reference, so the service must not outlive the server; start passes Impl's own
  // server, which lives as long as the connector.
  Server& m_server;
};

}  // namespace

struct HealthConnector::Impl {
  // receivedOf turns each incoming buffer into the Received entry stored for its stream.
  Server server{"health connector", receivedOf};
};

HealthConnector::HealthConnector() : impl_(std::make_unique<Impl>()) {}

// Stopping in the destructor ends open streams before Impl and its server are destroyed.
HealthConnector::~HealthConnector() { stop(); }

bool HealthConnector::start(const std::string& address) {
  // The lambda is handed to the server to set options on its builder, alongside the service
  // object.
  return impl_->server.start(address, std::make_unique<Service>(impl_->server), [](grpc::ServerBuilder& builder) {
    // Accept keep-alive pings at any rate, with or without calls.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    // A minimum interval of 0 lets pings arrive with no gap, even when no data is flowing.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 0);
    // In gRPC, zero ping strikes means unlimited, so frequent pings never lead the server to close
    // the connection.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  });
}

void HealthConnector::stop() { impl_->server.stop(); }

int HealthConnector::port() const { return impl_->server.port(); }

std::string HealthConnector::address() const { return impl_->server.address(); }

void HealthConnector::setObserver(Observer observer) { impl_->server.setObserver(std::move(observer)); }

std::size_t HealthConnector::streamCount() const { return impl_->server.streamCount(); }

bool HealthConnector::isOpen(std::size_t stream) const { return impl_->server.isOpen(stream); }

std::vector<HealthConnector::Received> HealthConnector::received(std::size_t stream) const {
  return impl_->server.received(stream);
}

std::optional<std::string> HealthConnector::registration(std::size_t stream) const {
  auto messages = received(stream);
  // Returns no name when the stream has no messages, when its first message did not parse, or when
  // that message is not a registration.
  if (messages.empty() || !messages.front().message || !messages.front().message->has_registration_req()) {
    return std::nullopt;
  }
  return messages.front().message->registration_req().client_name();
}

bool HealthConnector::waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->server.waitForStreams(count, timeout);
}

bool HealthConnector::waitForMessages(std::size_t stream, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->server.waitForMessages(stream, count, timeout);
}

bool HealthConnector::waitForEnd(std::size_t stream, std::chrono::milliseconds timeout) const {
  return impl_->server.waitForEnd(stream, timeout);
}

HealthMessages::V1::PlatformHealthMessage HealthConnector::heartbeatRequest(const std::string& clientName,
                                                                           std::uint64_t uniqueRequestId) {
  HealthMessages::V1::PlatformHealthMessage message;
  message.mutable_check_heartbeat_req()->set_client_name(clientName);
  message.mutable_check_heartbeat_req()->set_unique_request_id(uniqueRequestId);
  return message;
}

HealthMessages::V1::PlatformHealthMessage HealthConnector::stateChangeRequest(int targetSignal) {
  HealthMessages::V1::PlatformHealthMessage message;
  // The int is cast straight to the enum with no check, so a test can send any numeric signal.
  message.mutable_state_change_req()->set_target_signal(static_cast<HealthMessages::V1::TargetSignal>(targetSignal));
  return message;
}

bool HealthConnector::sendHeartbeat(const std::string& clientName, std::uint64_t uniqueRequestId) {
  return send(heartbeatRequest(clientName, uniqueRequestId));
}

bool HealthConnector::sendStateChange(int targetSignal) { return send(stateChangeRequest(targetSignal)); }

std::size_t HealthConnector::sendToAll(const HealthMessages::V1::PlatformHealthMessage& message) {
  // The message is serialized once and written to every open stream; the count of streams written
  // to is returned.
  return impl_->server.writeToAll(toBuffer(message.SerializeAsString()));
}

bool HealthConnector::sendTo(const std::string& registrationName,
                             const HealthMessages::V1::PlatformHealthMessage& message) {
  // The predicate is tried against each stream's received messages and uses the same first-message
  // registration rule as registration().
  return impl_->server.write(toBuffer(message.SerializeAsString()), [&](const std::vector<Received>& received) {
    if (received.empty() || !received.front().message) return false;
    const auto& first = *received.front().message;
    return first.has_registration_req() && first.registration_req().client_name() == registrationName;
  });
}

bool HealthConnector::send(const HealthMessages::V1::PlatformHealthMessage& message) {
  // send and sendBytes share one path, which lets sendBytes carry bytes that are not a valid
  // message.
  return sendBytes(message.SerializeAsString());
}

bool HealthConnector::sendBytes(const std::string& bytes) { return impl_->server.write(toBuffer(bytes)); }

// With the default argument, the newest open stream is ended with OK.
bool HealthConnector::endStream(const grpc::Status& status) { return impl_->server.end(status); }

}  // namespace sim
