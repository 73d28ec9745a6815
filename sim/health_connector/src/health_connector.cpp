#include "sim/health_connector/health_connector.h"

#include <deque>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>

#include "health_services.grpc.pb.h"

namespace sim {
namespace {

using RawService = HealthServices::V1::HealthService::WithRawCallbackMethod_RegisterForHealthMessagesStream<
    HealthServices::V1::HealthService::Service>;

std::string toString(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const auto& slice : slices) out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return out;
}

grpc::ByteBuffer toBuffer(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

class Reactor;

// What is known of one stream; it outlives its reactor.
struct Stream {
  std::vector<HealthConnector::Received> received;
  Reactor* reactor = nullptr;  // null once the stream has ended
};

}  // namespace

struct HealthConnector::Impl {
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<Stream>> streams;
  Observer observer;
  std::unique_ptr<RawService> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  void notify(std::size_t index, const std::string& event, const Received* received) {
    Observer copy;
    {
      std::lock_guard guard(lock);
      copy = observer;
    }
    if (copy) copy(index, event, received);
  }

  Reactor* newestOpen();
};

namespace {

// Serves one stream: reads until the client ends it, writes what the test
// queues, one write at a time, and finishes once asked and nothing is left
// to write.
class Reactor final : public grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  Reactor(HealthConnector::Impl& owner, std::shared_ptr<Stream> stream, std::size_t index)
      : owner_(owner), stream_(std::move(stream)), index_(index) {
    StartRead(&in_);
  }

  // Start* and Finish are called with no lock held: gRPC may run a reaction
  // inline on this thread.
  bool write(const std::string& bytes) {
    grpc::ByteBuffer* next = nullptr;
    {
      std::lock_guard guard(lock_);
      if (finishRequested_) return false;
      out_.push_back(toBuffer(bytes));
      if (!writing_) {
        writing_ = true;
        next = &out_.front();
      }
    }
    if (next != nullptr) StartWrite(next);
    return true;
  }

  void end(const grpc::Status& status) {
    {
      std::lock_guard guard(lock_);
      if (finishRequested_) return;
      finishRequested_ = true;
      status_ = status;
      if (writing_) return;  // finished after the last write
    }
    Finish(status_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {  // the client half-closed or the call broke
      end(grpc::Status::OK);
      return;
    }
    HealthConnector::Received received;
    received.bytes = toString(in_);
    HealthMessages::V1::ClientHealthMessage message;
    if (message.ParseFromString(received.bytes)) received.message = std::move(message);
    {
      std::lock_guard guard(owner_.lock);
      stream_->received.push_back(received);
    }
    owner_.changed.notify_all();
    owner_.notify(index_, "message", &received);
    StartRead(&in_);
  }

  void OnWriteDone(bool ok) override {
    grpc::ByteBuffer* next = nullptr;
    bool finish = false;
    {
      std::lock_guard guard(lock_);
      out_.pop_front();
      if (!ok) out_.clear();
      if (!out_.empty()) {
        next = &out_.front();
      } else {
        writing_ = false;
        finish = finishRequested_;
      }
    }
    if (next != nullptr) {
      StartWrite(next);
    } else if (finish) {
      Finish(status_);
    }
  }

  void OnCancel() override { end(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled")); }

  void OnDone() override {
    {
      std::lock_guard guard(owner_.lock);
      stream_->reactor = nullptr;
    }
    owner_.changed.notify_all();
    owner_.notify(index_, "ended", nullptr);
    delete this;
  }

 private:
  HealthConnector::Impl& owner_;
  std::shared_ptr<Stream> stream_;
  std::size_t index_;
  std::mutex lock_;
  grpc::ByteBuffer in_;
  std::deque<grpc::ByteBuffer> out_;
  bool writing_ = false;
  bool finishRequested_ = false;
  grpc::Status status_;
};

class Service final : public RawService {
 public:
  explicit Service(HealthConnector::Impl& owner) : owner_(owner) {}

  grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* RegisterForHealthMessagesStream(
      grpc::CallbackServerContext*) override {
    auto stream = std::make_shared<Stream>();
    std::size_t index = 0;
    Reactor* reactor = nullptr;
    {
      std::lock_guard guard(owner_.lock);
      index = owner_.streams.size();
      reactor = new Reactor(owner_, stream, index);
      stream->reactor = reactor;
      owner_.streams.push_back(stream);
    }
    owner_.changed.notify_all();
    owner_.notify(index, "opened", nullptr);
    return reactor;
  }

 private:
  HealthConnector::Impl& owner_;
};

}  // namespace

Reactor* HealthConnector::Impl::newestOpen() {
  for (std::size_t i = streams.size(); i > 0; --i) {
    if (streams[i - 1]->reactor != nullptr) return streams[i - 1]->reactor;
  }
  return nullptr;
}

HealthConnector::HealthConnector() : impl_(std::make_unique<Impl>()) {}

HealthConnector::~HealthConnector() { stop(); }

bool HealthConnector::start(const std::string& address) {
  stop();
  impl_->service = std::make_unique<Service>(*impl_);
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(impl_->service.get());
  // Accept keep-alive pings at any rate, with or without calls.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 0);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  auto server = builder.BuildAndStart();
  if (!server || port == 0) {
    impl_->service.reset();
    return false;
  }
  std::lock_guard guard(impl_->lock);
  impl_->server = std::move(server);
  impl_->port = port;
  return true;
}

void HealthConnector::stop() {
  std::unique_ptr<grpc::Server> server;
  {
    // Under the lock no reactor can reach its end (OnDone) and be deleted.
    std::lock_guard guard(impl_->lock);
    server = std::move(impl_->server);
    impl_->port = 0;
    if (!server) return;
    for (auto& stream : impl_->streams) {
      if (stream->reactor != nullptr) {
        stream->reactor->end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "health connector stopped"));
      }
    }
  }
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  server.reset();
  impl_->service.reset();
}

int HealthConnector::port() const {
  std::lock_guard guard(impl_->lock);
  return impl_->port;
}

std::string HealthConnector::address() const { return "127.0.0.1:" + std::to_string(port()); }

void HealthConnector::setObserver(Observer observer) {
  std::lock_guard guard(impl_->lock);
  impl_->observer = std::move(observer);
}

std::size_t HealthConnector::streamCount() const {
  std::lock_guard guard(impl_->lock);
  return impl_->streams.size();
}

bool HealthConnector::isOpen(std::size_t stream) const {
  std::lock_guard guard(impl_->lock);
  return stream < impl_->streams.size() && impl_->streams[stream]->reactor != nullptr;
}

std::vector<HealthConnector::Received> HealthConnector::received(std::size_t stream) const {
  std::lock_guard guard(impl_->lock);
  if (stream >= impl_->streams.size()) return {};
  return impl_->streams[stream]->received;
}

std::optional<std::string> HealthConnector::registration(std::size_t stream) const {
  auto messages = received(stream);
  if (messages.empty() || !messages.front().message || !messages.front().message->has_registration_req()) {
    return std::nullopt;
  }
  return messages.front().message->registration_req().client_name();
}

bool HealthConnector::waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, timeout, [&] { return impl_->streams.size() >= count; });
}

bool HealthConnector::waitForMessages(std::size_t stream, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, timeout, [&] {
    return stream < impl_->streams.size() && impl_->streams[stream]->received.size() >= count;
  });
}

bool HealthConnector::waitForEnd(std::size_t stream, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, timeout, [&] {
    return stream < impl_->streams.size() && impl_->streams[stream]->reactor == nullptr;
  });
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
  message.mutable_state_change_req()->set_target_signal(static_cast<HealthMessages::V1::TargetSignal>(targetSignal));
  return message;
}

bool HealthConnector::sendHeartbeat(const std::string& clientName, std::uint64_t uniqueRequestId) {
  return send(heartbeatRequest(clientName, uniqueRequestId));
}

bool HealthConnector::sendStateChange(int targetSignal) { return send(stateChangeRequest(targetSignal)); }

std::size_t HealthConnector::sendToAll(const HealthMessages::V1::PlatformHealthMessage& message) {
  const std::string bytes = message.SerializeAsString();
  std::lock_guard guard(impl_->lock);
  std::size_t sent = 0;
  for (const auto& stream : impl_->streams) {
    if (stream->reactor != nullptr && stream->reactor->write(bytes)) ++sent;
  }
  return sent;
}

bool HealthConnector::sendTo(const std::string& registrationName,
                             const HealthMessages::V1::PlatformHealthMessage& message) {
  std::lock_guard guard(impl_->lock);
  for (std::size_t i = impl_->streams.size(); i > 0; --i) {
    const Stream& stream = *impl_->streams[i - 1];
    if (stream.reactor == nullptr || stream.received.empty() || !stream.received.front().message) continue;
    const auto& first = *stream.received.front().message;
    if (first.has_registration_req() && first.registration_req().client_name() == registrationName) {
      return stream.reactor->write(message.SerializeAsString());
    }
  }
  return false;
}

bool HealthConnector::send(const HealthMessages::V1::PlatformHealthMessage& message) {
  return sendBytes(message.SerializeAsString());
}

bool HealthConnector::sendBytes(const std::string& bytes) {
  // The stream's lock is held while writing, so that its reactor cannot reach
  // OnDone (and be deleted) in between.
  std::lock_guard guard(impl_->lock);
  Reactor* reactor = impl_->newestOpen();
  return reactor != nullptr && reactor->write(bytes);
}

bool HealthConnector::endStream(const grpc::Status& status) {
  std::lock_guard guard(impl_->lock);
  Reactor* reactor = impl_->newestOpen();
  if (reactor == nullptr) return false;
  reactor->end(status);
  return true;
}

}  // namespace sim
