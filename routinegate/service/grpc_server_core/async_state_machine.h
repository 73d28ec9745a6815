#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace grpc {
class ServerCompletionQueue;
}

namespace grpc_server_core {

// Kinds of events of a call state machine. Every event but Begin is the
// completion of a gRPC operation that the machine posted with that state's tag.
enum class State : std::uint32_t {
  Begin = 1,         // initialize with start true; handled at once, never posted
  CallAccepted = 2,  // the request for a new call completed
  ReadDone = 3,      // a read of the stream completed
  WriteReady = 4,    // initial metadata sent, a write completed, or a trigger fired
  Ignored = 8,       // has a tag, but no operation posts it
  FinishDone = 9,    // the call's finish completed
};

class IAsyncStateMachine;

using StateMachineFunction = std::function<void(IAsyncStateMachine*)>;

// The opaque tag of every gRPC operation of a machine: the completion-queue
// thread reads it back to know which machine to drive with which event.
struct Tag {
  State state;
  IAsyncStateMachine* machine;
};

// How the server drives a call state machine.
class IAsyncStateMachine {
 public:
  virtual ~IAsyncStateMachine() = default;
  // Binds the machine to its queue; with start true it enters the registry
  // through registerFunction and requests its first call before returning.
  virtual void initialize(grpc::ServerCompletionQueue* queue, bool start, StateMachineFunction registerFunction,
                          StateMachineFunction removeFunction) = 0;
  // Handles one completion event.
  virtual void CqManager(State state, bool ok) = 0;
  // Cancels the call that the machine carries, if any.
  virtual void initiateShutdown() = 0;
  virtual std::size_t serviceTypeHash() const = 0;
};

}  // namespace grpc_server_core
