// One bidirectional gRPC call, awaited on the engine's runtime.
//
// The call runs on gRPC's callback API; its completions land in a shared
// state under a lock and ring doorbells whose waiters wake on the runtime. The
// state keeps itself (the reactor, the client context and the message
// buffers) alive until gRPC reports the call's end, so a stream dropped in the
// middle (its task aborted) cancels the call and is freed only after gRPC let
// go of it; the transport counts it as live until then. At the end gRPC's
// thread hands the state to the transport, which frees it on its owner's
// thread: the context may hold the last reference to the channel.
//
// A hold keeps gRPC from ending the call while the stream is in use, so a
// read or write is never started on a finished call; `finish` (or dropping
// the stream) releases it.
//
// `serve` hands the rest of the stream to gRPC's threads: each message is
// answered on the thread that read it, without a round through the runtime.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include "updater/engine/connectors/grpc/live_calls.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/notify.h"

namespace connectors::grpc {

template <typename Request, typename Response>
class BidiStream {
 public:
  using Reactor = ::grpc::ClientBidiReactor<Request, Response>;
  // Opens the method on a stub: `stub->async()->Method(context, reactor)`.
  using Opener = std::function<void(::grpc::ClientContext*, Reactor*)>;
  // Answers one message with the replies to write, in order.
  using Answer = std::function<std::vector<Request>(const Response&)>;

  // How serving ended.
  struct Served {
    bool delivered = false;      // a message reached the answer
    bool writeFailed = false;    // a reply could not be written
    std::exception_ptr failure;  // what the answer threw
  };

  // Starts the call at once; its outcome shows in the first read.
  static std::unique_ptr<BidiStream> open(Transport& transport, const Opener& opener) {
    auto state = std::make_shared<State>(transport.calls());
    state->self = state;
    state->calls->started();
    opener(&state->context, state.get());
    state->AddHold();
    state->StartCall();
    // Calls that ended before are freed here, on the runtime, once the new
    // call holds its channel: with a channel still in use, freeing the old
    // ones never waits for gRPC's callback threads to stop.
    transport.calls()->release();
    return std::unique_ptr<BidiStream>(new BidiStream(std::move(state)));
  }

  ~BidiStream() {
    m_state->context.TryCancel();
    release();
  }
  BidiStream(const BidiStream&) = delete;
  BidiStream& operator=(const BidiStream&) = delete;

  // The next message; nothing once the stream ended or failed (`finish` tells which).
  boost::asio::awaitable<std::optional<Response>> read() {
    auto state = m_state;
    if (m_released) co_return std::nullopt;
    {
      std::lock_guard lock(state->mutex);
      state->readDone = false;
    }
    state->StartRead(&state->readBuffer);
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->readDone && state->readOk) co_return std::move(state->readBuffer);
        if (state->readDone) break;
      }
      co_await state->readBell.notified();
    }
    // A message that cannot be decoded fails the read while the call stays
    // open; cancelling ends it (a call that ended already keeps its status).
    state->context.TryCancel();
    co_return std::nullopt;
  }

  // Hands one message to the transport and waits until it is written; false
  // when the stream can carry nothing more.
  boost::asio::awaitable<bool> write(const Request& message) {
    auto state = m_state;
    if (m_released) co_return false;
    {
      std::lock_guard lock(state->mutex);
      state->writeDone = false;
      state->writeBuffer = message;
    }
    {
      std::lock_guard lock(state->mutex);
      state->writing = true;
    }
    state->StartWrite(&state->writeBuffer);
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->writeDone) co_return state->writeOk;
      }
      co_await state->writeBell.notified();
    }
  }

  // Serves the rest of the stream on gRPC's threads: every message read goes
  // to `answer` on the thread that completed the read (so `answer` must be
  // safe on any thread), its replies are written in order, and only then is
  // the next message read. Completes when the stream carries no more or
  // `answer` threw. Nothing else may read or write the stream meanwhile; a
  // write still running when serving starts is finished first.
  boost::asio::awaitable<Served> serve(const Answer& answerArg) {
    auto state = m_state;
    if (m_released) co_return Served{};
    bool readNow = false;
    {
      std::lock_guard lock(state->mutex);
      state->answer = answerArg;
      state->serving = true;
      readNow = !state->writing;
      state->readAfterWrite = state->writing;
    }
    if (readNow) state->StartRead(&state->readBuffer);
    Served served;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->servedEnd) {
          served = std::move(state->served);
          break;
        }
      }
      co_await state->serveBell.notified();
    }
    // As after a failed read: a call that ended already keeps its status.
    state->context.TryCancel();
    co_return served;
  }

  // Lets the call end and waits for its status. Call it when a read found the
  // end, or to give up the stream; a read or write still running completes first.
  boost::asio::awaitable<::grpc::Status> finish() {
    auto state = m_state;
    release();
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->done) co_return state->status;
      }
      co_await state->doneBell.notified();
    }
  }

  void cancel() { m_state->context.TryCancel(); }

 private:
  struct State final : Reactor {
    explicit State(std::shared_ptr<LiveCalls> live) : calls(std::move(live)) {}

    void OnReadDone(bool ok) override {
      std::unique_lock lock(mutex);
      if (!serving) {
        readDone = true;
        readOk = ok;
        lock.unlock();
        readBell.notify();
        return;
      }
      if (!ok) return endServing(lock);
      served.delivered = true;
      lock.unlock();
      // Unlocked: the answer takes locks of its own and logs. Only this
      // thread touches the read buffer until the next read starts.
      std::vector<Request> replies;
      try {
        replies = answer(readBuffer);
      } catch (...) {
        lock.lock();
        served.failure = std::current_exception();
        return endServing(lock);
      }
      lock.lock();
      for (auto& reply : replies) outbox.push_back(std::move(reply));
      writeOrRead(lock);
    }
    void OnWriteDone(bool ok) override {
      std::unique_lock lock(mutex);
      writing = false;
      if (!serving || readAfterWrite) {
        // The runtime's write; serving may wait for it.
        writeDone = true;
        writeOk = ok;
        const bool startServing = readAfterWrite;
        readAfterWrite = false;
        lock.unlock();
        writeBell.notify();
        if (startServing) this->StartRead(&readBuffer);
        return;
      }
      if (!ok) {
        served.writeFailed = true;
        return endServing(lock);
      }
      writeOrRead(lock);
    }
    // While serving: the next reply, or the next message once all are written.
    void writeOrRead(std::unique_lock<std::mutex>& lock) {
      if (outbox.empty()) {
        lock.unlock();
        this->StartRead(&readBuffer);
        return;
      }
      writeBuffer = std::move(outbox.front());
      outbox.pop_front();
      writing = true;
      lock.unlock();
      this->StartWrite(&writeBuffer);
    }
    void endServing(std::unique_lock<std::mutex>& lock) {
      servedEnd = true;
      lock.unlock();
      serveBell.notify();
    }
    // gRPC's last call on the reactor: afterwards the state may go, though
    // not on this thread (see live_calls.h).
    void OnDone(const ::grpc::Status& finalStatus) override {
      std::shared_ptr<State> remains;
      {
        std::lock_guard lock(mutex);
        done = true;
        status = finalStatus;
        remains = std::move(self);
      }
      doneBell.notify();
      // From the hand-over on, this state may be freed at any moment.
      const std::shared_ptr<LiveCalls> live = calls;
      live->ended(std::move(remains));
    }

    std::shared_ptr<LiveCalls> calls;
    ::grpc::ClientContext context;
    std::shared_ptr<State> self;  // guarded by mutex; released by OnDone
    std::mutex mutex;
    Response readBuffer;
    Request writeBuffer;
    bool readDone = false;   // guarded by mutex
    bool readOk = false;     // guarded by mutex
    bool writeDone = false;  // guarded by mutex
    bool writeOk = false;    // guarded by mutex
    bool done = false;       // guarded by mutex
    ::grpc::Status status;   // guarded by mutex
    bool writing = false;    // guarded by mutex; a write is with gRPC
    // Serving, all guarded by mutex.
    Answer answer;
    bool serving = false;
    bool readAfterWrite = false;  // serving reads once the runtime's write is done
    std::deque<Request> outbox;
    Served served;
    bool servedEnd = false;
    updater::runtime::Notify readBell;
    updater::runtime::Notify writeBell;
    updater::runtime::Notify doneBell;
    updater::runtime::Notify serveBell;
  };

  explicit BidiStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  void release() {
    if (m_released) return;
    m_released = true;
    m_state->RemoveHold();
  }

  std::shared_ptr<State> m_state;
  bool m_released = false;
};

}  // namespace connectors::grpc
