// The bridge between gRPC and the engine's runtime. gRPC completes its work on
// its own threads (a completion-queue thread owned here for connection waits,
// gRPC's callback threads for streams); every completion only rings a doorbell
// whose waiter wakes on the runtime, so engine code awaits connection waits,
// reads and writes as plain runtime operations.
//
// The transport also counts the streams whose calls have not ended yet, so an
// owner that aborted the tasks using them can wait until gRPC let go of each.
// The count is shared with the streams, so a stream may end after the transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>

#include "updater/common/error/error.h"
#include "updater/engine/runtime/notify.h"

namespace connectors::grpc {

class Transport {
 public:
  Transport();
  // Shuts the completion queue down and joins its thread; state watches still
  // pending end within their one-second step.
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
  // Completes once no call is live.
  boost::asio::awaitable<void> idle();

  // Shared with the streams, which count themselves in and out.
  class LiveCalls {
   public:
    void started();
    void ended();
    std::size_t count() const;
    updater::runtime::Notify& idle() { return m_idle; }

   private:
    mutable std::mutex m_mutex;
    std::size_t m_live = 0;  // guarded by m_mutex
    updater::runtime::Notify m_idle;
  };
  const std::shared_ptr<LiveCalls>& calls() const { return m_calls; }

 private:
  void drain();
  void watch(const std::shared_ptr<::grpc::Channel>& channel, grpc_connectivity_state last,
             std::chrono::system_clock::time_point deadline, std::function<void()> changed);

  ::grpc::CompletionQueue m_queue;
  std::thread m_thread;
  std::shared_ptr<LiveCalls> m_calls = std::make_shared<LiveCalls>();
};

}  // namespace connectors::grpc
