// A simulated cloud connector: a gRPC server of
// cloud_connector_services.v1.TolvService that answers each registration as
// told (a status and a command name, not at all, or an empty envelope), sends
// command messages, ends streams, and records what every stream received.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

#include "cloud_connector_messages.pb.h"

namespace sim {

class CloudConnector {
 public:
  enum class AnswerKind { Status, Silent, EmptyEnvelope };
  struct Answer {
    AnswerKind kind = AnswerKind::Status;
    int status = 1;  // OkSubscribed
    std::string name = "QVNotify";
  };

  // Called on a server thread: "opened", "message" (with the message), "ended".
  using Observer = std::function<void(std::size_t stream, const std::string& event,
                                      const cloud_connector_messages::v1::CommandEnvelopeReq* message)>;

  CloudConnector();
  ~CloudConnector();
  CloudConnector(const CloudConnector&) = delete;
  CloudConnector& operator=(const CloudConnector&) = delete;

  // Listens on "host:port" (port 0 picks a free one); false when it cannot
  // bind. A stopped connector may start again, on the port it had, to play a restart.
  bool start(const std::string& address);
  // Ends every open stream with UNAVAILABLE and stops listening.
  void stop();
  int port() const;
  std::string address() const;

  void setObserver(Observer observer);
  // How registrations that arrive from now on are answered.
  void setAnswer(const Answer& answer);

  // Streams are numbered from 0 in the order they were opened, across restarts.
  std::size_t streamCount() const;
  bool isOpen(std::size_t stream) const;
  std::vector<cloud_connector_messages::v1::CommandEnvelopeReq> received(std::size_t stream) const;
  bool waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const;
  bool waitForMessages(std::size_t stream, std::size_t count, std::chrono::milliseconds timeout) const;
  bool waitForEnd(std::size_t stream, std::chrono::milliseconds timeout) const;

  // On the newest open stream; false when none is open.
  bool send(const cloud_connector_messages::v1::CommandEnvelopeResp& envelope);
  bool sendCommand(const std::string& payload, const std::string& messageId = "m1");
  bool endStream(const grpc::Status& status = grpc::Status::OK);

  static cloud_connector_messages::v1::CommandEnvelopeResp registrationAnswer(int status, const std::string& name);
  static cloud_connector_messages::v1::CommandEnvelopeResp command(const std::string& payload,
                                                                   const std::string& messageId);
  // An envelope that holds only field 3, which the schema of this side does not know.
  static cloud_connector_messages::v1::CommandEnvelopeResp unknownEnvelope();

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
