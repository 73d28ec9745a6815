// One gRPC channel to one server endpoint, backed by the process-wide engine.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/support/status.h>

#include "common/service_client/grpc_client_core/i_async_state_machine.h"

namespace grpc_client_user {
class IUserCodeStateMachine;
}

namespace grpc_client_core {

class IGrpcClient {
 public:
  virtual ~IGrpcClient() = default;
  // Initialises the machine with this client's channel and a completion queue
  // and starts its call on the calling thread.
  virtual void call(std::shared_ptr<IAsyncStateMachine> machine) = 0;
  // Queues the machine's first step on one user-code thread. The caller keeps
  // the machine alive until it has signalled its end.
  virtual void schedule(grpc_client_user::IUserCodeStateMachine* machine) = 0;
  // "" for OK, else "code <n>: <message>".
  virtual std::string statusToString(const grpc::Status& status) = 0;
};

}  // namespace grpc_client_core
