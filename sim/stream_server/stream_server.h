// The server side of one bidirectional gRPC streaming method, as the
// simulated peers need it: it keeps what arrived on every stream it accepted,
// writes to its open streams when asked, and ends them. Streams are numbered
// from 0 in the order they were opened, across restarts.
//
// The owner supplies the service, whose method hands each call to open();
// `record` turns a message that arrived into what is kept, and `answer`, when
// given, names what to write back on the same stream at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace sim {

template <typename Read, typename Write, typename Record>
class StreamServer {
  class Reactor;

 public:
  using Observer = std::function<void(std::size_t stream, const std::string& event, const Record* record)>;
  using Recorder = std::function<Record(const Read& message)>;
  using Answerer = std::function<std::optional<Write>(const Record& record)>;
  using Configure = std::function<void(grpc::ServerBuilder& builder)>;
  using Match = std::function<bool(const std::vector<Record>& received)>;

  // `name` goes into the status of the streams that stop() ends.
  StreamServer(std::string name, Recorder record, Answerer answer = {})
      : m_name(std::move(name)), m_record(std::move(record)), m_answer(std::move(answer)) {}
  ~StreamServer() { stop(); }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // Listens on "host:port" (port 0 picks a free one) with a fresh service;
  // false when it cannot bind. A stopped server may start again.
  bool start(const std::string& address, std::unique_ptr<grpc::Service> service, const Configure& configure = {}) {
    stop();
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service.get());
    if (configure) configure(builder);
    auto server = builder.BuildAndStart();
    if (!server || port == 0) return false;
    std::lock_guard lock(m_mutex);
    m_service = std::move(service);
    m_server = std::move(server);
    m_port = port;
    return true;
  }

  // Ends every open stream with UNAVAILABLE and stops listening.
  void stop() {
    std::unique_ptr<grpc::Server> server;
    {
      // Under the lock no reactor reaches its end and is deleted.
      std::lock_guard lock(m_mutex);
      server = std::move(m_server);
      m_port = 0;
      if (!server) return;
      for (auto& stream : m_streams) {
        if (stream->reactor != nullptr) {
          stream->reactor->end(grpc::Status(grpc::StatusCode::UNAVAILABLE, m_name + " stopped"));
        }
      }
    }
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server->Wait();
    server.reset();
    m_service.reset();
  }

  int port() const {
    std::lock_guard lock(m_mutex);
    return m_port;
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

  // Called on a server thread: "opened", "message" (with its record), "ended".
  void setObserver(Observer observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
  }

  std::size_t streamCount() const {
    std::lock_guard lock(m_mutex);
    return m_streams.size();
  }

  bool isOpen(std::size_t stream) const {
    std::lock_guard lock(m_mutex);
    return stream < m_streams.size() && m_streams[stream]->reactor != nullptr;
  }

  std::vector<Record> received(std::size_t stream) const {
    std::lock_guard lock(m_mutex);
    if (stream >= m_streams.size()) return {};
    return m_streams[stream]->received;
  }

  bool waitForStreams(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_streams.size() >= count; });
  }

  bool waitForMessages(std::size_t stream, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, timeout, [&] { return stream < m_streams.size() && m_streams[stream]->received.size() >= count; });
  }

  bool waitForEnd(std::size_t stream, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, timeout, [&] { return stream < m_streams.size() && m_streams[stream]->reactor == nullptr; });
  }

  // Writes on the newest open stream (whose records so far match, when a
  // match is given); false when there is none.
  bool write(const Write& message, const Match& match = {}) {
    // Held while writing, so the reactor cannot reach its end in between.
    std::lock_guard lock(m_mutex);
    for (std::size_t i = m_streams.size(); i > 0; --i) {
      const Stream& stream = *m_streams[i - 1];
      if (stream.reactor == nullptr || (match && !match(stream.received))) continue;
      return stream.reactor->write(message);
    }
    return false;
  }

  // Writes on every open stream; answers the number written to.
  std::size_t writeToAll(const Write& message) {
    std::lock_guard lock(m_mutex);
    std::size_t written = 0;
    for (const auto& stream : m_streams) {
      if (stream->reactor != nullptr && stream->reactor->write(message)) ++written;
    }
    return written;
  }

  // Ends the newest open stream with the status; false when none is open.
  bool end(const grpc::Status& status) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = m_streams.size(); i > 0; --i) {
      if (m_streams[i - 1]->reactor != nullptr) {
        m_streams[i - 1]->reactor->end(status);
        return true;
      }
    }
    return false;
  }

  // For the service's method: takes the new call as the next stream.
  grpc::ServerBidiReactor<Read, Write>* open() {
    auto stream = std::make_shared<Stream>();
    std::size_t index = 0;
    Reactor* reactor = nullptr;
    {
      std::lock_guard lock(m_mutex);
      index = m_streams.size();
      reactor = new Reactor(*this, stream, index);
      stream->reactor = reactor;
      m_streams.push_back(stream);
    }
    m_changed.notify_all();
    tell(index, "opened", nullptr);
    return reactor;
  }

 private:
  // What is known of one stream; it outlives its reactor.
  struct Stream {
    std::vector<Record> received;
    Reactor* reactor = nullptr;  // null once the stream has ended
  };

  // One stream: reads until the client ends it, writes what is queued one at
  // a time, and finishes once asked and nothing is left to write. Start* and
  // Finish run without the reactor's lock held, since gRPC may react inline.
  class Reactor final : public grpc::ServerBidiReactor<Read, Write> {
   public:
    Reactor(StreamServer& owner, std::shared_ptr<Stream> stream, std::size_t index)
        : m_owner(owner), m_stream(std::move(stream)), m_index(index) {
      this->StartRead(&m_in);
    }

    bool write(const Write& message) {
      const Write* next = nullptr;
      {
        std::lock_guard lock(m_mutex);
        if (m_finishing) return false;
        m_out.push_back(message);
        if (m_writing) return true;
        m_writing = true;
        next = &m_out.front();
      }
      this->StartWrite(next);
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
      this->Finish(status);
    }

    void OnReadDone(bool ok) override {
      if (!ok) {  // the client half-closed or the call broke
        end(grpc::Status::OK);
        return;
      }
      const Record record = m_owner.m_record(m_in);
      {
        std::lock_guard lock(m_owner.m_mutex);
        m_stream->received.push_back(record);
      }
      m_owner.m_changed.notify_all();
      m_owner.tell(m_index, "message", &record);
      if (m_owner.m_answer) {
        if (auto reply = m_owner.m_answer(record)) write(*reply);
      }
      this->StartRead(&m_in);
    }

    void OnWriteDone(bool ok) override {
      const Write* next = nullptr;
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
        this->StartWrite(next);
      } else if (finish) {
        this->Finish(m_status);
      }
    }

    void OnCancel() override { end(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled")); }

    void OnDone() override {
      {
        std::lock_guard lock(m_owner.m_mutex);
        m_stream->reactor = nullptr;
      }
      m_owner.m_changed.notify_all();
      m_owner.tell(m_index, "ended", nullptr);
      delete this;
    }

   private:
    StreamServer& m_owner;
    std::shared_ptr<Stream> m_stream;
    std::size_t m_index;
    Read m_in;
    std::mutex m_mutex;
    std::deque<Write> m_out;  // guarded by m_mutex
    bool m_writing = false;   // guarded by m_mutex
    bool m_finishing = false;  // guarded by m_mutex
    grpc::Status m_status;    // guarded by m_mutex
  };

  // Calls the observer outside the lock: it may print or block.
  void tell(std::size_t index, const std::string& event, const Record* record) {
    Observer observer;
    {
      std::lock_guard lock(m_mutex);
      observer = m_observer;
    }
    if (observer) observer(index, event, record);
  }

  const std::string m_name;
  const Recorder m_record;
  const Answerer m_answer;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::shared_ptr<Stream>> m_streams;  // guarded by m_mutex
  Observer m_observer;                             // guarded by m_mutex
  std::unique_ptr<grpc::Server> m_server;          // guarded by m_mutex
  int m_port = 0;                                  // guarded by m_mutex
  std::unique_ptr<grpc::Service> m_service;        // replaced only by start and stop
};

}  // namespace sim
