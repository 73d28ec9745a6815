// A user-code state machine: the application's logic around calls, stepped
// one step at a time by a user-code thread of the engine.
#pragma once

#include <string>

#include <grpcpp/support/status.h>

namespace grpc_client_user {

enum State : int {
  Initialize = 1,  // set up a call and run the application's initialize
  Resume = 2,      // one run of the application's resume
  Stop = 8,        // close the stream, finalize, signal the end
  Done = 9,        // returned by Stop: no further step
};

class IUserCodeStateMachine {
 public:
  virtual ~IUserCodeStateMachine() = default;
  virtual void schedule() = 0;
  virtual void cancel() = 0;
  virtual void cancelAndWait() = 0;
  virtual State run(State state) = 0;
  virtual bool initialize() = 0;
  virtual bool resume(bool& stopRequested) = 0;
  virtual void finalize() = 0;
  virtual void notifyFinished() = 0;
  virtual std::string id() = 0;
  virtual grpc::Status grpcStatus() = 0;
  virtual std::string grpcStatusText() = 0;
  virtual bool isGrpcStatusOk() = 0;
};

}  // namespace grpc_client_user
