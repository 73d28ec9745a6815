/*
 * Implements CloudConnector on a generic StreamServer. The gRPC callback service hands each
 * TolvCommandStream call to the server, which records what the stream receives and passes each
 * request to answerTo. answerTo replies only to registrations, as the last Answer given says;
 * setAnswer and the server threads share that Answer under the mutex. The other members forward to
 * the server, and the static builders make the envelopes that send and the registration answers
 * use.
 */
#include "sim/cloud_connector/cloud_connector.h"

#include <mutex>
#include <optional>

#include "cloud_connector_services.grpc.pb.h"
#include "sim/stream_server/stream_server.h"

namespace sim {
namespace cc = cloud_connector_messages::v1;

namespace {

using Server = StreamServer<cc::CommandEnvelopeReq, cc::CommandEnvelopeResp, cc::CommandEnvelopeReq>;

class Service final : public cloud_connector_services::v1::TolvService::CallbackService {
 public:
  explicit Service(Server& server) : m_server(server) {}

  grpc::ServerBidiReactor<cc::CommandEnvelopeReq, cc::CommandEnvelopeResp>* TolvCommandStream(
      grpc::CallbackServerContext*) override {
    // Every incoming stream gets its reactor from the shared server; the call context is not
    // looked at.
    return m_server.open();
  }

 private:
  Server& m_server;
};

}  // namespace

struct CloudConnector::Impl {
  std::mutex mutex;
  Answer answer;  // guarded by mutex

  // Only an envelope that carries a registration request is answered. Any other message, and any
  // registration while the kind is Silent, gets nullopt.
  std::optional<cc::CommandEnvelopeResp> answerTo(const cc::CommandEnvelopeReq& message) {
    if (!message.has_cmdregisterreq()) return std::nullopt;
    // Locked because setAnswer may replace the answer from the caller's thread while a server
    // thread reads it here.
    std::lock_guard lock(mutex);
    switch (answer.kind) {
      case AnswerKind::Status:
        return registrationAnswer(answer.status, answer.name);
      case AnswerKind::EmptyEnvelope:
        // A default-constructed CommandEnvelopeResp has no message case set, which is the "empty
        // envelope".
        return cc::CommandEnvelopeResp();
      case AnswerKind::Silent:
        break;
    }
    return std::nullopt;
  }

  // Last: its streams may still answer registrations until it has stopped.
  Server server{"cloud connector", [](const cc::CommandEnvelopeReq& message) { return message; },
                [this](const cc::CommandEnvelopeReq& message) { return answerTo(message); }};
};

CloudConnector::CloudConnector() : m_impl(std::make_unique<Impl>()) {}

// Stopping first ends the open streams before m_impl, which holds the answer and mutex their
// callbacks use, is destroyed.
CloudConnector::~CloudConnector() { stop(); }

bool CloudConnector::start(const std::string& address) {
  // Each start passes a new Service bound to the same server, so stream numbering and records
  // carry on across a restart.
  return m_impl->server.start(address, std::make_unique<Service>(m_impl->server));
}

void CloudConnector::stop() { m_impl->server.stop(); }

int CloudConnector::port() const { return m_impl->server.port(); }

std::string CloudConnector::address() const { return m_impl->server.address(); }

void CloudConnector::setObserver(Observer observer) { m_impl->server.setObserver(std::move(observer)); }

void CloudConnector::setAnswer(const Answer& answer) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->answer = answer;
}

std::size_t CloudConnector::streamCount() const { return m_impl->server.streamCount(); }

bool CloudConnector::isOpen(std::size_t stream) const { return m_impl->server.isOpen(stream); }

std::vector<cc::CommandEnvelopeReq> CloudConnector::received(std::size_t stream) const {
  return m_impl->server.received(stream);
}

bool CloudConnector::waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const {
  return m_impl->server.waitForStreams(count, timeout);
}

bool CloudConnector::waitForMessages(std::size_t stream, std::size_t count, std::chrono::milliseconds timeout) const {
  return m_impl->server.waitForMessages(stream, count, timeout);
}

bool CloudConnector::waitForEnd(std::size_t stream, std::chrono::milliseconds timeout) const {
  return m_impl->server.waitForEnd(stream, timeout);
}

bool CloudConnector::send(const cc::CommandEnvelopeResp& envelope) { return m_impl->server.write(envelope); }

bool CloudConnector::sendCommand(const std::string& payload, const std::string& messageId) {
  return send(command(payload, messageId));
}

bool CloudConnector::endStream(const grpc::Status& status) { return m_impl->server.end(status); }

cc::CommandEnvelopeResp CloudConnector::registrationAnswer(int status, const std::string& name) {
  cc::CommandEnvelopeResp envelope;
  envelope.mutable_cmdregisterresp()->set_tolv_command_name(name);
  // The number is cast to the enum without a check. For example, 1 is OkSubscribed and 3 is
  // ErrorAlreadyInUse, as the program test expects.
  envelope.mutable_cmdregisterresp()->set_status(static_cast<cc::CommandRegisterResp::Status>(status));
  return envelope;
}

cc::CommandEnvelopeResp CloudConnector::command(const std::string& payload, const std::string& messageId) {
  cc::CommandEnvelopeResp envelope;
  auto* message = envelope.mutable_cmdmessage();
  // Commands always carry the name QVNotify, whatever name registrations are answered with.
  message->set_tolv_command_name("QVNotify");
  message->set_tolv_message_id(messageId);
  message->set_payload(payload);
  return envelope;
}

cc::CommandEnvelopeResp CloudConnector::unknownEnvelope() {
  cc::CommandEnvelopeResp envelope;
  // Field 3 is stored only as an unknown length-delimited field, so on this side the envelope has
  // no message case set, yet it serialises with content.
  envelope.GetReflection()->MutableUnknownFields(&envelope)->AddLengthDelimited(3, "\x08\x01");
  return envelope;
}

}  // namespace sim
