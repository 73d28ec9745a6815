#include "sim/cloud_connector/cloud_connector.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include <grpcpp/grpcpp.h>

#include "cloud_connector_services.grpc.pb.h"

namespace sim {
namespace cc = cloud_connector_messages::v1;

namespace {
class StreamReactor;
}

struct CloudConnector::Impl {
  struct Stream {
    std::vector<cc::CommandEnvelopeReq> received;
    StreamReactor* reactor = nullptr;  // null once the stream has ended
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<Stream>> streams;  // guarded by mutex
  Observer observer;                             // guarded by mutex
  Answer answer;                                 // guarded by mutex
  std::unique_ptr<grpc::Service> service;
  std::unique_ptr<grpc::Server> server;          // guarded by mutex
  int port = 0;  // guarded by mutex

  void tell(std::size_t index, const std::string& event, const cc::CommandEnvelopeReq* message) {
    Observer copy;
    {
      std::lock_guard lock(mutex);
      copy = observer;
    }
    if (copy) copy(index, event, message);
  }
  StreamReactor* newestOpen();  // call with mutex held
};

namespace {

// One stream: reads until the client ends it, writes what is queued one at a
// time, and finishes once asked and nothing is left to write. Start* and
// Finish run without a lock held, since gRPC may react inline.
class StreamReactor final : public grpc::ServerBidiReactor<cc::CommandEnvelopeReq, cc::CommandEnvelopeResp> {
 public:
  StreamReactor(CloudConnector::Impl& owner, std::shared_ptr<CloudConnector::Impl::Stream> stream, std::size_t index)
      : m_owner(owner), m_stream(std::move(stream)), m_index(index) {
    StartRead(&m_in);
  }

  bool write(const cc::CommandEnvelopeResp& envelope) {
    const cc::CommandEnvelopeResp* next = nullptr;
    {
      std::lock_guard lock(m_mutex);
      if (m_finishing) return false;
      m_out.push_back(envelope);
      if (m_writing) return true;
      m_writing = true;
      next = &m_out.front();
    }
    StartWrite(next);
    return true;
  }

  void end(const grpc::Status& status) {
    {
      std::lock_guard lock(m_mutex);
      if (m_finishing) return;
      m_finishing = true;
      m_status = status;
      if (m_writing) return;  // finished after the last write
    }
    Finish(status);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      end(grpc::Status::OK);
      return;
    }
    const cc::CommandEnvelopeReq message = m_in;
    CloudConnector::Answer answer;
    {
      std::lock_guard lock(m_owner.mutex);
      m_stream->received.push_back(message);
      answer = m_owner.answer;
    }
    m_owner.changed.notify_all();
    m_owner.tell(m_index, "message", &message);
    if (message.has_cmdregisterreq()) {
      if (answer.kind == CloudConnector::AnswerKind::Status) {
        write(CloudConnector::registrationAnswer(answer.status, answer.name));
      } else if (answer.kind == CloudConnector::AnswerKind::EmptyEnvelope) {
        write(cc::CommandEnvelopeResp());
      }
    }
    StartRead(&m_in);
  }

  void OnWriteDone(bool ok) override {
    const cc::CommandEnvelopeResp* next = nullptr;
    bool finish = false;
    {
      std::lock_guard lock(m_mutex);
      m_out.pop_front();
      if (!ok) m_out.clear();
      if (!m_out.empty()) {
        next = &m_out.front();
      } else {
        m_writing = false;
        finish = m_finishing;
      }
    }
    if (next != nullptr) {
      StartWrite(next);
    } else if (finish) {
      Finish(m_status);
    }
  }

  void OnCancel() override { end(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled")); }

  void OnDone() override {
    {
      std::lock_guard lock(m_owner.mutex);
      m_stream->reactor = nullptr;
    }
    m_owner.changed.notify_all();
    m_owner.tell(m_index, "ended", nullptr);
    delete this;
  }

 private:
  CloudConnector::Impl& m_owner;
  std::shared_ptr<CloudConnector::Impl::Stream> m_stream;
  std::size_t m_index;
  cc::CommandEnvelopeReq m_in;
  std::mutex m_mutex;
  std::deque<cc::CommandEnvelopeResp> m_out;  // guarded by m_mutex
  bool m_writing = false;                     // guarded by m_mutex
  bool m_finishing = false;                   // guarded by m_mutex
  grpc::Status m_status;                      // guarded by m_mutex
};

class Service final : public cloud_connector_services::v1::TolvService::CallbackService {
 public:
  explicit Service(CloudConnector::Impl& owner) : m_owner(owner) {}

  grpc::ServerBidiReactor<cc::CommandEnvelopeReq, cc::CommandEnvelopeResp>* TolvCommandStream(
      grpc::CallbackServerContext*) override {
    auto stream = std::make_shared<CloudConnector::Impl::Stream>();
    std::size_t index = 0;
    StreamReactor* reactor = nullptr;
    {
      std::lock_guard lock(m_owner.mutex);
      index = m_owner.streams.size();
      reactor = new StreamReactor(m_owner, stream, index);
      stream->reactor = reactor;
      m_owner.streams.push_back(stream);
    }
    m_owner.changed.notify_all();
    m_owner.tell(index, "opened", nullptr);
    return reactor;
  }

 private:
  CloudConnector::Impl& m_owner;
};

}  // namespace

StreamReactor* CloudConnector::Impl::newestOpen() {
  for (std::size_t i = streams.size(); i > 0; --i) {
    if (streams[i - 1]->reactor != nullptr) return streams[i - 1]->reactor;
  }
  return nullptr;
}

CloudConnector::CloudConnector() : m_impl(std::make_unique<Impl>()) {}

CloudConnector::~CloudConnector() { stop(); }

bool CloudConnector::start(const std::string& address) {
  stop();
  m_impl->service = std::make_unique<Service>(*m_impl);
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(m_impl->service.get());
  auto server = builder.BuildAndStart();
  if (!server || port == 0) {
    m_impl->service.reset();
    return false;
  }
  std::lock_guard lock(m_impl->mutex);
  m_impl->server = std::move(server);
  m_impl->port = port;
  return true;
}

void CloudConnector::stop() {
  std::unique_ptr<grpc::Server> server;
  {
    // Under the lock no reactor reaches its end and is deleted.
    std::lock_guard lock(m_impl->mutex);
    server = std::move(m_impl->server);
    m_impl->port = 0;
    if (!server) return;
    for (auto& stream : m_impl->streams) {
      if (stream->reactor != nullptr) {
        stream->reactor->end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "cloud connector stopped"));
      }
    }
  }
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  server.reset();
  m_impl->service.reset();
}

int CloudConnector::port() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->port;
}

std::string CloudConnector::address() const { return "127.0.0.1:" + std::to_string(port()); }

void CloudConnector::setObserver(Observer observer) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->observer = std::move(observer);
}

void CloudConnector::setAnswer(const Answer& answer) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->answer = answer;
}

std::size_t CloudConnector::streamCount() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->streams.size();
}

bool CloudConnector::isOpen(std::size_t stream) const {
  std::lock_guard lock(m_impl->mutex);
  return stream < m_impl->streams.size() && m_impl->streams[stream]->reactor != nullptr;
}

std::vector<cc::CommandEnvelopeReq> CloudConnector::received(std::size_t stream) const {
  std::lock_guard lock(m_impl->mutex);
  if (stream >= m_impl->streams.size()) return {};
  return m_impl->streams[stream]->received;
}

bool CloudConnector::waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->streams.size() >= count; });
}

bool CloudConnector::waitForMessages(std::size_t stream, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, timeout, [&] {
    return stream < m_impl->streams.size() && m_impl->streams[stream]->received.size() >= count;
  });
}

bool CloudConnector::waitForEnd(std::size_t stream, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, timeout, [&] {
    return stream < m_impl->streams.size() && m_impl->streams[stream]->reactor == nullptr;
  });
}

bool CloudConnector::send(const cc::CommandEnvelopeResp& envelope) {
  // Held while writing, so the reactor cannot reach its end in between.
  std::lock_guard lock(m_impl->mutex);
  StreamReactor* reactor = m_impl->newestOpen();
  return reactor != nullptr && reactor->write(envelope);
}

bool CloudConnector::sendCommand(const std::string& payload, const std::string& messageId) {
  return send(command(payload, messageId));
}

bool CloudConnector::endStream(const grpc::Status& status) {
  std::lock_guard lock(m_impl->mutex);
  StreamReactor* reactor = m_impl->newestOpen();
  if (reactor == nullptr) return false;
  reactor->end(status);
  return true;
}

cc::CommandEnvelopeResp CloudConnector::registrationAnswer(int status, const std::string& name) {
  cc::CommandEnvelopeResp envelope;
  envelope.mutable_cmdregisterresp()->set_tolv_command_name(name);
  envelope.mutable_cmdregisterresp()->set_status(static_cast<cc::CommandRegisterResp::Status>(status));
  return envelope;
}

cc::CommandEnvelopeResp CloudConnector::command(const std::string& payload, const std::string& messageId) {
  cc::CommandEnvelopeResp envelope;
  auto* message = envelope.mutable_cmdmessage();
  message->set_tolv_command_name("QVNotify");
  message->set_tolv_message_id(messageId);
  message->set_payload(payload);
  return envelope;
}

cc::CommandEnvelopeResp CloudConnector::unknownEnvelope() {
  cc::CommandEnvelopeResp envelope;
  envelope.GetReflection()->MutableUnknownFields(&envelope)->AddLengthDelimited(3, "\x08\x01");
  return envelope;
}

}  // namespace sim
