// The shared part of every call state machine: identity, channel, completion
// queue, client context, final status, the finished signal and cancellation.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/status.h>

#include "common/service_client/grpc_client_core/client_logging.h"
#include "common/service_client/grpc_client_core/i_async_state_machine.h"

namespace grpc_client_core {

class AsyncStateMachineBase : public IAsyncStateMachine, public std::enable_shared_from_this<AsyncStateMachineBase> {
 public:
  AsyncStateMachineBase(std::size_t serviceTypeHash, const std::string& id);
  ~AsyncStateMachineBase() override = default;

  void initialize(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<grpc::CompletionQueue> queue,
                  bool start) override;
  void run(int event, bool ok) override;
  std::size_t serviceTypeHash() override { return serviceTypeHash_; }
  void cancel(bool force) override;
  bool waitUntilFinished(std::chrono::milliseconds timeout) override;

 protected:
  // The status reported when the call cannot even start.
  const grpc::Status initialStatus_{grpc::StatusCode::UNAVAILABLE, "failed to connect to all addresses"};

  void log(grpc_client_logging::Verbosity verbosity, const std::string& text) const;
  bool isFinished();
  void markFinished();
  // A heap tag for one posted operation; it keeps this machine alive.
  void* makeTag(int event);

  std::string id_;
  std::shared_ptr<grpc::Channel> channel_;
  grpc::ClientContext context_;
  std::shared_ptr<grpc::CompletionQueue> queue_;
  grpc::Status finalStatus_;

 private:
  bool finished_ = false;
  std::mutex finishLock_;
  std::size_t serviceTypeHash_;
  std::promise<void> finishedPromise_;
  std::future<void> finishedFuture_;
};

}  // namespace grpc_client_core
