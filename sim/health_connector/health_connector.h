// A simulated health connector: a gRPC server of
// HealthServices.V1.HealthService that records every client's messages
// (as the bytes that arrived and parsed) and lets a test or a person send
// heartbeat requests, state changes or any bytes, and end a stream. Its
// HTTP/2 keep-alive policy accepts client pings at any rate, so that clients'
// keep-alive pings never earn a GOAWAY.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

#include "health_messages.pb.h"

namespace sim {

class HealthConnector {
 public:
  // One message that arrived on a stream.
  struct Received {
    std::string bytes;                                    // as on the wire
    std::optional<HealthMessages::V1::ClientHealthMessage> message;  // empty when it did not parse
  };

  // Called on a server thread for every stream event: "opened", "message",
  // "ended". `received` is set for "message".
  using Observer = std::function<void(std::size_t stream, const std::string& event, const Received* received)>;

  HealthConnector();
  ~HealthConnector();
  HealthConnector(const HealthConnector&) = delete;
  HealthConnector& operator=(const HealthConnector&) = delete;

  // Listens on a "host:port" address (port 0 picks a free one). False when
  // the address cannot be bound. A stopped connector may be started again,
  // for example on the port it had, to play a restart.
  bool start(const std::string& address);
  // Ends every open stream with UNAVAILABLE and stops listening.
  void stop();
  int port() const;
  std::string address() const;  // "127.0.0.1:<port>" of the running server

  void setObserver(Observer observer);

  // Streams are numbered from 0 in the order they were opened, across restarts.
  std::size_t streamCount() const;
  bool isOpen(std::size_t stream) const;
  std::vector<Received> received(std::size_t stream) const;
  // The client name of the stream's first message when it is a registration.
  std::optional<std::string> registration(std::size_t stream) const;

  bool waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const;
  bool waitForMessages(std::size_t stream, std::size_t count, std::chrono::milliseconds timeout) const;
  bool waitForEnd(std::size_t stream, std::chrono::milliseconds timeout) const;

  // Send on the newest open stream; false when none is open.
  bool sendHeartbeat(const std::string& clientName, std::uint64_t uniqueRequestId);
  bool sendStateChange(int targetSignal);
  bool send(const HealthMessages::V1::PlatformHealthMessage& message);
  bool sendBytes(const std::string& bytes);
  // Send on every open stream (a health connector switches every program);
  // answers the number of streams written to.
  std::size_t sendToAll(const HealthMessages::V1::PlatformHealthMessage& message);
  // Send on the newest open stream registered under the name; false when none is.
  bool sendTo(const std::string& registrationName, const HealthMessages::V1::PlatformHealthMessage& message);

  static HealthMessages::V1::PlatformHealthMessage heartbeatRequest(const std::string& clientName,
                                                                    std::uint64_t uniqueRequestId);
  static HealthMessages::V1::PlatformHealthMessage stateChangeRequest(int targetSignal);

  // Ends the newest open stream with the status.
  bool endStream(const grpc::Status& status = grpc::Status::OK);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
