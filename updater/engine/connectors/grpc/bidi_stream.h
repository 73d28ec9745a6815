// One bidirectional gRPC call, awaited on the engine's runtime.
//
// The call runs on gRPC's asynchronous API with the transport's completion
// queue; its completions land in a shared state under a lock on the queue's
// thread and ring doorbells whose waiters wake on the runtime. The state keeps
// itself (the call, the client context and the message buffers) alive until
// gRPC is done with it: a stream dropped in the middle (its task aborted)
// cancels the call and is freed only once its last operation completed and
// gRPC reported the call's status; the transport counts it as live until
// then. At the end the queue's thread hands the state to the transport, which
// frees it on its owner's thread: the context may hold the last reference to
// the channel.
//
// `serve` hands the rest of the stream to the queue's thread: each message is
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
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/status.h>

#include "updater/engine/connectors/grpc/live_calls.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/notify.h"

namespace connectors::grpc {

template <typename Request, typename Response>
class BidiStream {
 public:
  using Call = ::grpc::ClientAsyncReaderWriter<Request, Response>;
  // Prepares the method on a stub: `stub->PrepareAsyncMethod(context, queue)`.
  using Opener = std::function<std::unique_ptr<Call>(::grpc::ClientContext*, ::grpc::CompletionQueue*)>;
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
    auto state = std::make_shared<State>(transport.calls(), transport.queueHold());
    state->calls->started();
    state->call = opener(&state->context, &transport.queue());
    {
      std::lock_guard lock(state->mutex);
      state->self = state;
      state->starting = true;
      ++state->pending;
      state->call->StartCall(&state->started);
    }
    // Calls that ended before are freed here, on the runtime, once the new
    // call holds its channel: freeing a channel never happens on the queue's
    // thread.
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
      state->startRead();
    }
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
      state->startWrite();
    }
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->writeDone) co_return state->writeOk;
      }
      co_await state->writeBell.notified();
    }
  }

  // Serves the rest of the stream on the queue's thread: every message read
  // goes to `answer` on that thread (so `answer` must be safe on any thread),
  // its replies are written in order, and only then is the next message read.
  // Completes when the stream carries no more or `answer` threw. Nothing else
  // may read or write the stream meanwhile; a write still running when
  // serving starts is finished first.
  boost::asio::awaitable<Served> serve(const Answer& answerArg) {
    auto state = m_state;
    if (m_released) co_return Served{};
    {
      std::lock_guard lock(state->mutex);
      state->answer = answerArg;
      state->serving = true;
      if (state->writing) {
        state->readAfterWrite = true;
      } else {
        state->startRead();
      }
    }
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
        if (state->finished) co_return state->status;
      }
      co_await state->doneBell.notified();
    }
  }

  void cancel() { m_state->context.TryCancel(); }

 private:
  struct State;

  // One kind of operation's completion, run on the queue's thread.
  struct Completed final : Transport::Tag {
    Completed(State* owner, void (State::*handler)(bool)) : state(owner), run(handler) {}
    void completed(bool ok) override { (state->*run)(ok); }
    State* state;
    void (State::*run)(bool);
  };

  // Every completion runs on the transport's one queue thread, so no two
  // handlers of a state run at once and none can end the state under another.
  struct State {
    State(std::shared_ptr<LiveCalls> live, std::shared_ptr<const void> queue)
        : calls(std::move(live)), queueHold(std::move(queue)) {}

    void onStarted(bool) {
      std::unique_lock lock(mutex);
      --pending;
      starting = false;
      // The start sends the call's metadata with the same operation set as
      // writes, so a write asked for meanwhile goes out only now.
      if (writeQueued) {
        writeQueued = false;
        call->Write(writeBuffer, &writeTag);
        return;
      }
      leave(lock);
    }
    void onRead(bool ok) {
      std::unique_lock lock(mutex);
      --pending;
      reading = false;
      askStatus();
      if (!serving) {
        readDone = true;
        readOk = ok;
        readBell.notify();
        return leave(lock);
      }
      if (!ok || released) return endServing(lock);
      served.delivered = true;
      lock.unlock();
      // Unlocked: the answer takes locks of its own and logs. Only this
      // thread touches the read buffer until the next read starts.
      std::vector<Request> replies;
      std::exception_ptr thrown;
      try {
        replies = answer(readBuffer);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (thrown) {
        served.failure = thrown;
        return endServing(lock);
      }
      if (released) return endServing(lock);
      for (auto& reply : replies) outbox.push_back(std::move(reply));
      writeOrRead();
    }
    void onWritten(bool ok) {
      std::unique_lock lock(mutex);
      --pending;
      writing = false;
      if (!serving || readAfterWrite) {
        // The runtime's write; serving may wait for it.
        writeDone = true;
        writeOk = ok;
        writeBell.notify();
        if (!readAfterWrite) return leave(lock);
        readAfterWrite = false;
        if (released) return endServing(lock);
        return startRead();
      }
      if (!ok) served.writeFailed = true;
      if (!ok || released) return endServing(lock);
      writeOrRead();
    }
    void onFinished(bool) {
      std::unique_lock lock(mutex);
      --pending;
      finished = true;
      doneBell.notify();
      leave(lock);
    }

    // Operations start under the lock, so their count never falls to zero
    // while another is about to start.
    void startRead() {
      reading = true;
      ++pending;
      call->Read(&readBuffer, &readTag);
    }
    // Writes what is in the write buffer, once the start is done.
    void startWrite() {
      writing = true;
      ++pending;
      if (starting) {
        writeQueued = true;
      } else {
        call->Write(writeBuffer, &writeTag);
      }
    }
    // While serving: the next reply, or the next message once all are written.
    void writeOrRead() {
      if (outbox.empty()) return startRead();
      writeBuffer = std::move(outbox.front());
      outbox.pop_front();
      startWrite();
    }
    void endServing(std::unique_lock<std::mutex>& lock) {
      servedEnd = true;
      serveBell.notify();
      leave(lock);
    }
    // Asks for the call's status, once. The first read takes the server's
    // initial metadata, so the status is asked for after it, and from then
    // on it is taken as the server sends it: cancelling the call after a
    // failed read keeps the status the server ended it with.
    void askStatus() {
      if (finishAsked) return;
      finishAsked = true;
      ++pending;
      call->Finish(&status, &finishTag);
    }
    // Once the stream is let go and no read or write runs, asks for the
    // call's status if no read did. Once that came and nothing else runs, the
    // state goes to the transport; what remains is the caller's to hand over
    // (see `leave`).
    std::shared_ptr<State> settle() {
      if (!released || starting || reading || writing) return nullptr;
      askStatus();
      if (!finished || pending > 0) return nullptr;
      return std::move(self);
    }
    // The end of a handler: unlocks and, when the state is done, hands it
    // over. From the hand-over on it may be freed at any moment, so nothing
    // touches it afterwards.
    void leave(std::unique_lock<std::mutex>& lock) {
      std::shared_ptr<State> remains = settle();
      const std::shared_ptr<LiveCalls> live = calls;
      lock.unlock();
      if (remains) live->ended(std::move(remains));
    }

    std::shared_ptr<LiveCalls> calls;
    std::shared_ptr<const void> queueHold;  // declared before the call and its context: goes after them
    ::grpc::ClientContext context;
    std::unique_ptr<Call> call;
    Completed started{this, &State::onStarted};
    Completed readTag{this, &State::onRead};
    Completed writeTag{this, &State::onWritten};
    Completed finishTag{this, &State::onFinished};
    std::mutex mutex;
    std::shared_ptr<State> self;  // guarded by mutex; handed over at the end
    int pending = 0;              // guarded by mutex; operations with gRPC
    bool released = false;        // guarded by mutex; the stream let go
    bool starting = false;        // guarded by mutex; the start is with gRPC
    bool writeQueued = false;     // guarded by mutex; a write waits for the start
    bool finishAsked = false;     // guarded by mutex
    bool finished = false;        // guarded by mutex
    ::grpc::Status status;        // guarded by mutex
    Response readBuffer;
    Request writeBuffer;
    bool reading = false;    // guarded by mutex
    bool readDone = false;   // guarded by mutex
    bool readOk = false;     // guarded by mutex
    bool writing = false;    // guarded by mutex
    bool writeDone = false;  // guarded by mutex
    bool writeOk = false;    // guarded by mutex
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
    std::unique_lock lock(m_state->mutex);
    m_state->released = true;
    m_state->leave(lock);
  }

  std::shared_ptr<State> m_state;
  bool m_released = false;
};

}  // namespace connectors::grpc
