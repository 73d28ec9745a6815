/*
 * Drives one gRPC server call. CqManager receives every completion event, counts down the
 * operations posted through startOperation and passes the event on to the subclass's run. Once the
 * call's finish has completed and no operation is left, the machine unregisters through the remove
 * function and deletes itself. The pending count and the finished flag share one mutex, so posting
 * an operation and counting it happen in one step.
 */
#include "routinegate/service/grpc_server_core/async_state_machine_base.h"

#include <chrono>
#include <stdexcept>

namespace grpc_server_core {

using grpc_server_logging::Verbosity;

namespace {

constexpr std::array<State, 6> kTagStates = {State::Begin,      State::CallAccepted, State::ReadDone,
                                             State::WriteReady, State::Ignored,      State::FinishDone};

}  // namespace

AsyncStateMachineBase::AsyncStateMachineBase(std::size_t serviceTypeHash, const std::string& id)
    : id_(id), serviceTypeHash_(serviceTypeHash) {
  if (id_.empty()) {
    throw std::invalid_argument(
        "AsyncStateMachineBase::AsyncStateMachineBase - asynchronous state machine id cannot be empty!");
  }
  for (std::size_t i = 0; i < kTagStates.size(); ++i) {
    tags_[i] = Tag{kTagStates[i], this};
  }
}

AsyncStateMachineBase::~AsyncStateMachineBase() = default;

void AsyncStateMachineBase::initialize(grpc::ServerCompletionQueue* queue, bool start,
                                       StateMachineFunction registerFunction, StateMachineFunction removeFunction) {
  if (!queue) {
    throw std::invalid_argument("AsyncStateMachineBase::initialize - completion queue cannot be null!");
  }
  if (queue_) {
    throw std::logic_error("AsyncStateMachineBase::initialize - state machine can only be initialized once!");
  }
  queue_ = queue;
  register_ = std::move(registerFunction);
  remove_ = std::move(removeFunction);
  // With start true, the Begin event is handled synchronously, before initialize returns.
  if (start) {
    CqManager(State::Begin, true);
  }
}

void AsyncStateMachineBase::CqManager(State state, bool ok) {
  // A failed CallAccepted deletes the machine at once, before the counter is touched.
  if (state == State::CallAccepted && !ok) {
    deleteMachine();
    return;
  }
  // Begin and Ignored are not counted completions; while deletion is pending, they only finish the
  // deletion if nothing is outstanding.
  if (state == State::Begin || state == State::Ignored) {
    if (!deletePending_) {
      run(state, ok);
    } else if (pendingOperations() == 0) {
      deleteMachine();
    }
    return;
  }
  std::int32_t left = 0;
  {
    std::lock_guard<std::mutex> lock(operationsMutex_);
    left = --pendingOperations_;
  }
  // A negative count means that a completion arrived which startOperation never counted.
  if (left < 0) {
    internal::log(Verbosity::Fatal,
                  "CqManager: counter negative - called with " + std::to_string(static_cast<std::uint32_t>(state)));
    throw std::runtime_error("CqManager counter negative");
  }
  // After FinishDone with operations still outstanding, the remaining completions only count down,
  // and run is no longer called.
  if (deletePending_) {
    if (left == 0) {
      deleteMachine();
    }
    return;
  }
  // Example: the finish completes while a read is still pending, so left is 1 and deletion waits
  // for the read's completion.
  if (state == State::FinishDone) {
    if (left == 0) {
      deleteMachine();
    } else {
      deletePending_ = true;
      log(Verbosity::Warning, "Queue not empty: do not call delete yet");
    }
    return;
  }
  run(state, ok);
}

// remove_ runs before delete so the registry drops the pointer while the object still exists;
// nothing may touch this after the delete.
void AsyncStateMachineBase::deleteMachine() {
  userData.reset();
  remove_(this);
  log(Verbosity::Info, "Deleting " + internal::addressOf(this));
  delete this;
}

std::int32_t AsyncStateMachineBase::pendingOperations() {
  std::lock_guard<std::mutex> lock(operationsMutex_);
  return pendingOperations_;
}

void AsyncStateMachineBase::startOperation(State state, const std::function<void()>& operation) {
  std::lock_guard<std::mutex> lock(operationsMutex_);
  // Posting FinishDone sets finished_ after that operation is itself posted and counted; later
  // operations are neither posted nor counted.
  if (!finished_) {
    operation();
    ++pendingOperations_;
  }
  if (state == State::FinishDone) {
    finished_ = true;
  }
}

void AsyncStateMachineBase::initiateShutdown() {
  log(Verbosity::Info, "initiateShutdown called");
  if (callActive_) {
    context_.TryCancel();
  }
}

std::size_t AsyncStateMachineBase::serviceTypeHash() const { return serviceTypeHash_; }

std::string AsyncStateMachineBase::getPeer() const { return callActive_ ? context_.peer() : std::string(); }

bool AsyncStateMachineBase::isDeadlineExceeded() const {
  return context_.deadline() < std::chrono::system_clock::now();
}

void AsyncStateMachineBase::cancel() {
  log(Verbosity::Debug, "cancel");
  cancelled_ = true;
  // A context without a call has nothing to cancel, and gRPC would dereference
  // the missing call.
  if (callActive_) {
    context_.TryCancel();
  }
}

bool AsyncStateMachineBase::isCancelled() const {
  log(Verbosity::Warning, "isCancelled API is deprecated");
  return cancelled_;
}

void AsyncStateMachineBase::triggerResponse() {
  throw std::logic_error("AsyncStateMachineBase::triggerResponse - not implemented, must be overridden!");
}

void AsyncStateMachineBase::run(State, bool) {
  throw std::logic_error("AsyncStateMachineBase::run - not implemented, must be overridden!");
}

void AsyncStateMachineBase::log(Verbosity verbosity, const std::string& message) const {
  internal::log(verbosity, "AsyncServer: " + id_ + " - " + message);
}

// Returns the address of a member tag, which stays valid for as long as the machine lives.
void* AsyncStateMachineBase::tagOf(State state) {
  for (Tag& tag : tags_) {
    if (tag.state == state) {
      return &tag;
    }
  }
  throw std::logic_error("AsyncStateMachineBase::tagOf - no tag for this state!");
}

}  // namespace grpc_server_core
