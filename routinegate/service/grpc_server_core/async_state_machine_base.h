#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <grpcpp/alarm.h>
#include <grpcpp/server_context.h>

#include "routinegate/service/grpc_server_core/async_state_machine.h"
#include "routinegate/service/grpc_server_core/grpc_server_logging.h"
#include "routinegate/service/grpc_server_core/user_context.h"

namespace grpc_server_core {

// Common part of the call state machines: event counting, self-deletion and the
// user-code interface. A machine is created with new and deletes itself when
// the last operation of its call has completed.
class AsyncStateMachineBase : public IAsyncStateMachine, public IUserContext {
 public:
  AsyncStateMachineBase(std::size_t serviceTypeHash, const std::string& id);
  ~AsyncStateMachineBase() override;

  AsyncStateMachineBase(const AsyncStateMachineBase&) = delete;
  AsyncStateMachineBase& operator=(const AsyncStateMachineBase&) = delete;

  void initialize(grpc::ServerCompletionQueue* queue, bool start, StateMachineFunction registerFunction,
                  StateMachineFunction removeFunction) override;
  void CqManager(State state, bool ok) override;
  void initiateShutdown() override;
  std::size_t serviceTypeHash() const override;

  std::string getPeer() const override;
  bool isDeadlineExceeded() const override;
  void cancel() override;
  bool isCancelled() const override;
  void triggerResponse() override;

 protected:
  virtual void run(State state, bool ok);

  // Posts one gRPC operation unless the call's finish has been posted; the
  // count of pending operations changes in the same step.
  void startOperation(State state, const std::function<void()>& operation);

  void log(grpc_server_logging::Verbosity verbosity, const std::string& message) const;
  void* tagOf(State state);
  const std::string& id() const { return id_; }
  grpc::ServerCompletionQueue* queue() const { return queue_; }
  grpc::ServerContext& context() { return context_; }
  grpc::Alarm& alarm() { return alarm_; }
  const StateMachineFunction& registerFunction() const { return register_; }
  const StateMachineFunction& removeFunction() const { return remove_; }
  void setCallActive() { callActive_ = true; }

 private:
  void deleteMachine();
  std::int32_t pendingOperations();

  std::string id_;
  StateMachineFunction register_;
  StateMachineFunction remove_;
  std::array<Tag, 6> tags_;
  std::int32_t pendingOperations_ = 0;
  std::mutex operationsMutex_;
  bool finished_ = false;
  grpc::ServerCompletionQueue* queue_ = nullptr;
  grpc::ServerContext context_;
  grpc::Alarm alarm_;
  std::size_t serviceTypeHash_;
  std::atomic<bool> cancelled_{false};
  bool deletePending_ = false;
  // Read by the stopping thread in initiateShutdown.
  std::atomic<bool> callActive_{false};
};

}  // namespace grpc_server_core
