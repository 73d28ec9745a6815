// A call state machine: carries one gRPC call. The engine starts it through
// `initialize` and feeds it the completions of the operations that it posts.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace grpc {
class Channel;
class CompletionQueue;
}  // namespace grpc

namespace grpc_client_core {

class IAsyncStateMachine {
 public:
  virtual ~IAsyncStateMachine() = default;
  virtual void initialize(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<grpc::CompletionQueue> queue,
                          bool start) = 0;
  virtual void run(int event, bool ok) = 0;
  virtual std::size_t serviceTypeHash() = 0;
  virtual void cancel(bool force) = 0;
  // Waits at most `timeout` (0: no limit); true when the machine has finished.
  virtual bool waitUntilFinished(std::chrono::milliseconds timeout) = 0;
};

// The gRPC tag of every operation a call state machine posts. The
// completion-queue thread that receives the completion deletes it, which
// releases its hold on the machine.
struct CompletionTag {
  int event = 0;
  std::shared_ptr<IAsyncStateMachine> machine;
};

}  // namespace grpc_client_core
