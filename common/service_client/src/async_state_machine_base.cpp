/*
 * Base for asynchronous call state machines: it keeps the id, the channel and completion queue
 * handed over once by initialize, the client context used to cancel, and a one-shot promise whose
 * future lets other threads wait for the end. initialize stores the channel and queue and can
 * start the machine by calling run, which a subclass must override. markFinished fulfils the
 * promise at most once, whether it is reached from the subclass or from a forced cancel. makeTag
 * wraps an event with a shared pointer to the machine, so the machine stays alive while its tags
 * wait on a queue.
 */
#include "common/service_client/grpc_client_core/async_state_machine_base.h"

#include <stdexcept>

namespace grpc_client_core {

using grpc_client_logging::Verbosity;

AsyncStateMachineBase::AsyncStateMachineBase(std::size_t serviceTypeHash, const std::string& id)
    : id_(id), serviceTypeHash_(serviceTypeHash) {
  // The id is required because log prefixes every message with "AsyncClient: <id> - ".
  if (id.empty()) {
    throw std::invalid_argument(
        "AsyncStateMachineBase::AsyncStateMachineBase - asynchronous state machine id cannot be empty!");
  }
  // The future is taken once here: waitUntilFinished waits on it and markFinished fulfils its
  // promise.
  finishedFuture_ = finishedPromise_.get_future();
}

void AsyncStateMachineBase::initialize(std::shared_ptr<grpc::Channel> channel,
                                       std::shared_ptr<grpc::CompletionQueue> queue, bool start) {
  if (!channel) throw std::invalid_argument("AsyncStateMachineBase::initialize - client channel cannot be null!");
  if (!queue) throw std::invalid_argument("AsyncStateMachineBase::initialize - completion queue cannot be null!");
  // A non-null channel or queue shows an earlier initialize. The argument checks run first, so
  // null arguments give invalid_argument even on a repeated call.
  if (channel_ || queue_) {
    throw std::logic_error("AsyncStateMachineBase::initialize - state machine can only be initialized once!");
  }
  channel_ = std::move(channel);
  queue_ = std::move(queue);
  // Starts the machine on the caller's thread with event 1 and ok true; GrpcClient::call always
  // passes start=true.
  if (start) run(1, true);
}

void AsyncStateMachineBase::run(int, bool) {
  throw std::logic_error("AsyncStateMachineBase::run - not implemented, must be overridden!");
}

void AsyncStateMachineBase::cancel(bool force) {
  log(Verbosity::Debug, force ? "cancel: force=true" : "cancel: force=false");
  // TryCancel only asks gRPC to end the call, and the machine normally finishes once its
  // completions arrive; force marks it finished now, so waiters return before those completions.
  context_.TryCancel();
  if (force) markFinished();
}

bool AsyncStateMachineBase::waitUntilFinished(std::chrono::milliseconds timeout) {
  if (!finishedFuture_.valid()) return true;
  // A zero timeout means waiting without limit.
  if (timeout.count() == 0) {
    finishedFuture_.wait();
    return true;
  }
  // Measured on the steady clock, so that a step of the wall clock can
  // neither stretch nor cut the wait.
  return finishedFuture_.wait_for(timeout) == std::future_status::ready;
}

void AsyncStateMachineBase::log(Verbosity verbosity, const std::string& text) const {
  logEvent(verbosity, "AsyncClient: " + id_ + " - " + text);
}

bool AsyncStateMachineBase::isFinished() {
  std::lock_guard lock(finishLock_);
  return finished_;
}

void AsyncStateMachineBase::markFinished() {
  std::lock_guard lock(finishLock_);
  // A second call, such as the machine's own end after a forced cancel, returns here, so set_value
  // runs at most once.
  if (finished_) return;
  finished_ = true;
  try {
    finishedPromise_.set_value();
  } catch (const std::future_error&) {
    log(Verbosity::Error, "no shared state or the shared state already stores a value");
  }
}

// The tag holds a shared_ptr, keeping the machine alive after its owner lets go;
// completionQueueWorker deletes the tag after running it. shared_from_this requires the machine to
// be owned by a shared_ptr.
void* AsyncStateMachineBase::makeTag(int event) {
  return new CompletionTag{event, shared_from_this()};
}

}  // namespace grpc_client_core
