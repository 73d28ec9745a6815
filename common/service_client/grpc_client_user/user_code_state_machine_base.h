// The base of every piece of application logic that talks over the client
// framework. It owns the two work queues of a call, starts call state
// machines through the gRPC client, offers blocking but interruptible reads
// and writes, and steps the application through initialise, resume again and
// again, start over after a failure, and stop. The application provides
// `initialize` and `resume`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/service_client/grpc_client_core/bidirectional_streaming_async_state_machine.h"
#include "common/service_client/grpc_client_core/client_config.h"
#include "common/service_client/grpc_client_core/grpc_client.h"
#include "common/service_client/grpc_client_core/i_grpc_client.h"
#include "common/service_client/grpc_client_user/i_user_code_state_machine.h"
#include "common/service_client/grpc_client_user/user_code_checks.h"
#include "common/service_client/producer_consumer/producer_consumer.h"

namespace grpc_client_user {

enum Preset : int {
  Unary = 0,
  ServerStreaming = 1,
  ClientStreaming = 2,
  BidirectionalStreaming = 3,
};

enum Lifecycle : int {
  Idle = 0,
  Scheduled = 1,
  Running = 2,
  Stopping = 3,
  Stopped = 4,
};

template <typename Service, typename Request, typename Response, typename Rep, typename Period>
class UserCodeStateMachineBase : public IUserCodeStateMachine {
 public:
  using CallMachine = grpc_client_core::BidirectionalStreamingAsyncStateMachine<Service, Request, Response, Rep, Period>;
  using Factory = typename CallMachine::Factory;
  using WriteQueue = producer_consumer::ProducerConsumer<Request, bool, grpc::Status, Rep, Period>;
  using ReadQueue = producer_consumer::ProducerConsumer<Response, bool, grpc::Status, Rep, Period>;
  // A step of an interruptible wait: gets the spin, returns whether it is done.
  using WaitStep = std::function<bool(Rep)>;

  UserCodeStateMachineBase(int preset, grpc_client_core::IGrpcClient& client, const std::string& id,
                           int resumeLimit, const grpc_client_core::ClientConfig& config)
      : preset_(preset), id_(id), resumeLimit_(resumeLimit), client_(client) {
    if (id.empty()) {
      throw logged<std::invalid_argument>(
          "UserCodeStateMachineBase::UserCodeStateMachineBase - user code state machine id cannot be empty!");
    }
    if (auto bad = invalidDurationRange(config)) {
      throw logged<std::invalid_argument>("UserCodeStateMachineBase::UserCodeStateMachineBase - invalid range: " +
                                  std::string(bad) + "!");
    }
    finishedFuture_ = finishedPromise_.get_future();
    deadlockWarningWait_ = toRep(config.deadlockWarningWait);
    deadlockWarningSpin_ = toRep(config.deadlockWarningSpin);
    readMessageWait_ = toRep(config.readMessageWait);
    readMessageSpin_ = toRep(config.readMessageSpin);
    writeMessageWait_ = toRep(config.writeMessageWait);
    writeMessageSpin_ = toRep(config.writeMessageSpin);
    reconnectWait_ = toRep(config.reconnectWait);
    reconnectSpin_ = toRep(config.reconnectSpin);
  }

  ~UserCodeStateMachineBase() override = default;

  void schedule() override {
    int expected = Idle;
    if (!lifecycle_.compare_exchange_strong(expected, Scheduled)) {
      throw logged<std::logic_error>("UserCodeStateMachineBase::schedule - state machine can only be scheduled once!");
    }
    try {
      client_.schedule(this);
    } catch (...) {
      lifecycle_ = Idle;
      throw;
    }
  }

  void cancel() override { cancelled_ = true; }

  void cancelAndWait() override {
    cancelled_ = true;
    if (lifecycle_ != Idle) finishedFuture_.wait();
  }

  State run(State state) override {
    switch (state) {
      case Initialize: {
        clearMessages();
        lifecycle_ = Running;
        const bool ok = initialize();
        if (!ok) pause();
        if (isInterrupted()) return Stop;
        if (ok) return Resume;
        resetCall();
        return Initialize;
      }
      case Resume: {
        clearMessages();
        bool stopRequested = false;
        bool ok = true;
        if (!isInterrupted()) ok = resume(stopRequested);
        if (stopRequested || isInterrupted()) return Stop;
        if (ok) {
          if (resumeLimit_ == 0) return Resume;
          return ++resumeCount_ >= resumeLimit_ ? Stop : Resume;
        }
        pause();
        if (isInterrupted()) return Stop;
        resetCall();
        return Initialize;
      }
      case Stop:
        closeStream();
        lifecycle_ = Stopping;
        finalize();
        lifecycle_ = Stopped;
        notifyFinished();
        return Done;
      default:
        throw logged<std::runtime_error>("UserCodeStateMachineBase::run - unexpected state detected!");
    }
  }

  bool initialize() override {
    throw logged<std::logic_error>("UserCodeStateMachineBase::initialize - not implemented, must be overridden!");
  }

  bool resume(bool&) override {
    throw logged<std::logic_error>("UserCodeStateMachineBase::resume - not implemented, must be overridden!");
  }

  void finalize() override {}

  void notifyFinished() override { finishedPromise_.set_value(); }

  std::string id() override { return id_; }

  grpc::Status grpcStatus() override {
    const int lifecycle = lifecycle_;
    if (lifecycle != Stopping && lifecycle != Stopped) {
      throw logged<std::logic_error>("UserCodeStateMachineBase::grpcStatus - state machine must be done or finished!");
    }
    return readQueue_.getStatus();
  }

  std::string grpcStatusText() override { return client_.statusToString(grpcStatus()); }

  bool isGrpcStatusOk() override { return grpcStatusText().empty(); }

  virtual Request& request() { return request_; }
  virtual Response& response() { return response_; }

  // Waits up to the read wait for the next message. True while the stream
  // lives (`received` tells whether a message came), false once it has ended.
  virtual bool readMessage(bool& received) {
    requireRunning("readMessage");
    producer_consumer::Result last = producer_consumer::Result::Failure;
    interruptibleExecuteAndWait(readStep(last), readMessageWait_, readMessageSpin_);
    received = last == producer_consumer::Result::Success;
    return last != producer_consumer::Result::Finished;
  }

  // Sends the request buffer and waits for its acknowledgement: the outcome
  // of the write, or false when the call ended first.
  virtual bool writeMessage() {
    requireRunning("writeMessage");
    std::future<bool> ack;
    if (writeQueue_.produce(std::move(request_), &ack) == producer_consumer::Result::Failure) return false;
    // The call state machine acknowledges every queued message, so this wait
    // ends; its slices only set how often stop requests are looked at.
    const auto step = [&ack](Rep spin) {
      return ack.wait_for(std::chrono::duration<Rep, Period>(spin)) == std::future_status::ready;
    };
    while (!interruptibleExecuteAndWait(step, writeMessageWait_, writeMessageSpin_)) {
    }
    return ack.get();
  }

  virtual void clearMessages() {
    request_ = Request();
    response_ = Response();
  }

  virtual void closeStream() {
    switch (preset_) {
      case BidirectionalStreaming:
        readQueue_.finishConsuming();
        writeQueue_.finishProducing();
        waitForCallMachine();
        resetCall();
        break;
      case ServerStreaming:
        readQueue_.finishConsuming();
        waitForCallMachine();
        resetCall();
        break;
      case ClientStreaming:
        writeQueue_.finishProducing();
        waitForCallMachine();
        resetCall();
        waitForResponse();
        break;
      case Unary:
        waitForCallMachine();
        resetCall();
        waitForResponse();
        break;
      default:
        throw logged<std::runtime_error>("UserCodeStateMachineBase::closeStream - unexpected preset detected!");
    }
  }

  virtual void waitForResponse() {
    producer_consumer::Result last = producer_consumer::Result::Failure;
    interruptibleExecuteAndWait(readStep(last), deadlockWarningWait_, deadlockWarningSpin_);
    if (last != producer_consumer::Result::Failure) return;
    log(grpc_client_logging::Verbosity::Warning, "unexpected waiting time for a response message");
    if (!callMachine_) {
      readQueue_.finishProducing(true, cancelledStatus_);
      return;
    }
    cancelCallMachine(*callMachine_);
    if (readQueue_.consume(&response_, nullptr, deadlockWarningSpin_) == producer_consumer::Result::Failure) {
      readQueue_.finishProducing(true, cancelledStatus_);
    }
    callMachine_.reset();
  }

 protected:
  // Starts a call state machine for this machine's preset.
  void call(Factory factory) {
    requireRunning("call");
    if (callMachine_) {
      throw logged<std::logic_error>("UserCodeStateMachineBase::call - call started before previous one stopped!");
    }
    if (preset_ != BidirectionalStreaming) {
      throw logged<std::logic_error>("UserCodeStateMachineBase::call - gRPC call and gRPC preset do not match!");
    }
    auto machine = std::make_shared<CallMachine>(std::move(factory), writeQueue_, readQueue_, id());
    callMachine_ = machine;
    client_.call(machine);
  }

  // Runs `step` with the spin S until it is done, the machine is interrupted,
  // or S summed over the runs reaches W (0: no limit; below 0: no run).
  bool interruptibleExecuteAndWait(const WaitStep& step, Rep wait, Rep spin) {
    requireRunning("interruptibleExecuteAndWait");
    if (spin == Rep{}) {
      throw logged<std::invalid_argument>("UserCodeStateMachineBase::interruptibleExecuteAndWait - spin duration cannot be zero!");
    }
    if (wait < Rep{}) return false;
    if (wait == Rep{}) wait = std::numeric_limits<Rep>::max();
    Rep sum{};
    bool done = false;
    do {
      done = step(spin);
      if (done || isInterrupted()) break;
      sum += spin;
    } while (sum < wait);
    return done;
  }

  bool isInterrupted() const {
    return cancelled_ || grpc_client_core::GrpcClient::isShutdownInProgress() ||
           grpc_client_core::GrpcClient::isCancellationInProgress();
  }

  void log(grpc_client_logging::Verbosity verbosity, const std::string& text) {
    grpc_client_core::logEvent(verbosity, "UserClient: " + id() + " - " + text);
  }

  int lifecycle() const { return lifecycle_; }

 private:
  // Every exception of the base is logged with its text before it is thrown.
  template <typename E>
  E logged(const std::string& text) {
    log(grpc_client_logging::Verbosity::Error, text);
    return E(text);
  }

  void requireRunning(const char* operation) {
    if (lifecycle_ != Running) {
      throw logged<std::logic_error>(std::string("UserCodeStateMachineBase::") + operation + " - state machine must be running!");
    }
  }

  WaitStep readStep(producer_consumer::Result& last) {
    return [this, &last](Rep spin) {
      last = readQueue_.consume(&response_, nullptr, spin);
      return last != producer_consumer::Result::Failure;
    };
  }

  // The pause before starting over: slices of the reconnect spin, then the
  // wait for the current call to finish.
  void pause() {
    // Interruption is also looked at before each slice: an interrupted
    // machine does not sleep at all.
    const auto sleep = [this](Rep spin) {
      if (isInterrupted()) return true;
      std::this_thread::sleep_for(std::chrono::duration<Rep, Period>(spin));
      return false;
    };
    interruptibleExecuteAndWait(sleep, reconnectWait_, reconnectSpin_);
    waitForCallMachine();
  }

  void waitForCallMachine() {
    if (!callMachine_) return;
    auto machine = callMachine_;
    const auto step = [&machine](Rep spin) { return machine->waitUntilFinished(asMilliseconds(spin)); };
    if (interruptibleExecuteAndWait(step, deadlockWarningWait_, deadlockWarningSpin_)) return;
    log(grpc_client_logging::Verbosity::Warning, "unexpected waiting time for an asynchronous state machine");
    cancelCallMachine(*machine);
  }

  // Asks the call to end and, when it has not within one deadlock warning
  // spin, counts it as finished.
  void cancelCallMachine(grpc_client_core::AsyncStateMachineBase& machine) {
    machine.cancel(false);
    if (machine.waitUntilFinished(asMilliseconds(deadlockWarningSpin_))) return;
    log(grpc_client_logging::Verbosity::Warning, "asynchronous state machine in erroneous state");
    machine.cancel(true);
  }

  void resetCall() {
    if (callMachine_) {
      log(grpc_client_logging::Verbosity::Debug, "resetting async state machine");
      callMachine_.reset();
    } else {
      log(grpc_client_logging::Verbosity::Debug, "async state machine was already reset");
    }
  }

  static Rep toRep(std::int64_t milliseconds) {
    return std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(
               std::chrono::duration<double, std::milli>(static_cast<double>(milliseconds)))
        .count();
  }

  // Cut to whole milliseconds, never 0 (which would mean "no limit").
  static std::chrono::milliseconds asMilliseconds(Rep value) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<Rep, Period>(value));
    return ms.count() < 1 ? std::chrono::milliseconds(1) : ms;
  }

  const grpc::Status cancelledStatus_{grpc::StatusCode::CANCELLED, "cancelled"};
  const int preset_;
  const std::string id_;
  const int resumeLimit_;
  Rep deadlockWarningWait_{};
  Rep deadlockWarningSpin_{};
  Rep readMessageWait_{};
  Rep readMessageSpin_{};
  Rep writeMessageWait_{};
  Rep writeMessageSpin_{};
  Rep reconnectWait_{};
  Rep reconnectSpin_{};
  std::atomic<bool> cancelled_{false};
  int resumeCount_ = 0;
  std::atomic<int> lifecycle_{Idle};
  std::promise<void> finishedPromise_;
  std::future<void> finishedFuture_;
  Request request_;
  Response response_;
  WriteQueue writeQueue_;
  ReadQueue readQueue_;
  std::shared_ptr<grpc_client_core::AsyncStateMachineBase> callMachine_;
  grpc_client_core::IGrpcClient& client_;
};

}  // namespace grpc_client_user
