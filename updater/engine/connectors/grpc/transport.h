// The bridge between gRPC and the engine's runtime. gRPC completes its work on
// one thread: a completion queue shared by every transport of the process and
// drained by a thread of its own, for connection waits and streams alike.
// Being gRPC's only poller, that thread completes what it polled itself, with
// no hand-offs between threads. Every completion only rings a doorbell whose
// waiter wakes on the runtime (or, for a stream that serves, answers at once),
// so engine code awaits connection waits, reads and writes as plain runtime
// operations.
//
// The transport also counts the streams whose calls have not ended yet, so an
// owner that aborted the tasks using them can wait until gRPC let go of each,
// and keeps what each ended call left behind until one of its owner's threads
// frees it (see live_calls.h): on waking from `idle`, when the next stream
// opens, and at its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>

#include "updater/common/error/error.h"
#include "updater/engine/connectors/grpc/live_calls.h"

namespace connectors::grpc {

class Transport {
 public:
  // What the queue's thread runs when an operation completes.
  class Tag {
   public:
    virtual void completed(bool ok) = 0;

   protected:
    ~Tag() = default;
  };

  Transport();
  // Waits, bounded, until gRPC ended every call (the streams must have gone
  // before: dropping one cancels its call) and frees what they left. Once
  // neither a transport nor a stream holds it, the queue is shut down and its
  // thread joined (state watches still pending end within their one-second
  // step).
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // A fresh plaintext HTTP/2 channel to "host:port".
  static std::shared_ptr<::grpc::Channel> channel(const std::string& target);

  // Waits until the channel is ready; an error when it fails to connect (for
  // example refused) or is not ready within the limit.
  boost::asio::awaitable<updater::Result<void>> connect(std::shared_ptr<::grpc::Channel> channel,
                                                        std::chrono::steady_clock::duration limit);

  // Streams whose calls have not ended.
  std::size_t liveCalls() const;
  // Completes once no call is live, having freed what the ended calls left.
  boost::asio::awaitable<void> idle();

  // Shared with the streams, which count themselves in and out.
  const std::shared_ptr<LiveCalls>& calls() const { return m_calls; }
  // The queue every operation completes on, with a `Tag` as its tag.
  ::grpc::CompletionQueue& queue();
  // Keeps the queue and its thread while held: a stream holds it until gRPC
  // is done with its call, should the stream outlive its transport.
  std::shared_ptr<const void> queueHold() const { return m_queue; }

 private:
  class QueueThread;

  void watch(const std::shared_ptr<::grpc::Channel>& channel, grpc_connectivity_state last,
             std::chrono::system_clock::time_point deadline, std::function<void()> changed);

  std::shared_ptr<QueueThread> m_queue;
  std::shared_ptr<LiveCalls> m_calls = std::make_shared<LiveCalls>();
};

}  // namespace connectors::grpc
