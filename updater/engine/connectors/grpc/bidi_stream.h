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
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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
    state->StartWrite(&state->writeBuffer);
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->writeDone) co_return state->writeOk;
      }
      co_await state->writeBell.notified();
    }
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
      {
        std::lock_guard lock(mutex);
        readDone = true;
        readOk = ok;
      }
      readBell.notify();
    }
    void OnWriteDone(bool ok) override {
      {
        std::lock_guard lock(mutex);
        writeDone = true;
        writeOk = ok;
      }
      writeBell.notify();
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
    updater::runtime::Notify readBell;
    updater::runtime::Notify writeBell;
    updater::runtime::Notify doneBell;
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
