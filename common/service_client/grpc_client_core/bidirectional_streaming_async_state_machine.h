// A call state machine for one bidirectional stream. It talks to the user code
// only through two work queues: it writes what the write queue holds and
// acknowledges each message with the outcome of its write, and it puts every
// message read into the read queue. At the end it hands the call's final
// status to both queues.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include <grpcpp/support/async_stream.h>

#include "common/service_client/grpc_client_core/async_state_machine_base.h"
#include "common/service_client/producer_consumer/producer_consumer.h"

namespace grpc_client_core {

template <typename Service, typename Request, typename Response, typename Rep, typename Period>
class BidirectionalStreamingAsyncStateMachine : public AsyncStateMachineBase {
 public:
  using Stream = grpc::ClientAsyncReaderWriter<Request, Response>;
  using Factory =
      std::function<std::unique_ptr<Stream>(typename Service::Stub&, grpc::ClientContext*, grpc::CompletionQueue*)>;
  using WriteQueue = producer_consumer::IProducerConsumer<Request, bool, grpc::Status, Rep, Period>;
  using ReadQueue = producer_consumer::IProducerConsumer<Response, bool, grpc::Status, Rep, Period>;

  enum Event : int {
    Start = 1,
    CallStarted = 2,
    ReadDone = 3,
    WriteRequested = 4,
    WriteDone = 5,
    WritesDone = 8,
    FinishDone = 9,
  };

  BidirectionalStreamingAsyncStateMachine(Factory factory, WriteQueue& writeQueue, ReadQueue& readQueue,
                                          const std::string& id)
      : AsyncStateMachineBase(typeid(Service).hash_code(), id),
        factory_(std::move(factory)),
        writeQueue_(writeQueue),
        readQueue_(readQueue) {
    writeQueue_.reset(true);
    readQueue_.reset(true);
    writeQueue_.setCallback(producer_consumer::ProducerSide, [this](std::uint64_t) { onWriteRequested(); });
    log(grpc_client_logging::Verbosity::Debug,
        "BidirectionalStreamingAsyncStateMachine::BidirectionalStreamingAsyncStateMachine - instance construction");
  }

  ~BidirectionalStreamingAsyncStateMachine() override {
    log(grpc_client_logging::Verbosity::Debug,
        "BidirectionalStreamingAsyncStateMachine::BidirectionalStreamingAsyncStateMachine - instance destruction");
  }

  void cancel(bool force) override {
    cancelRequested_ = true;
    AsyncStateMachineBase::cancel(force);
    // A write request waiting for its turn must see a forced finish.
    std::lock_guard lock(writeLock_);
    writeCondition_.notify_all();
  }

  void run(int event, bool ok) override {
    if (event == CallStarted && !ok) {
      finalStatus_ = initialStatus_;
      callFailed_ = true;
      event = FinishDone;
    }
    if (isFinished() && event != WriteRequested && event != WriteDone) {
      finishPath();
      return;
    }
    switch (event) {
      case Start:
        stub_ = std::make_unique<typename Service::Stub>(channel_);
        stream_ = factory_(*stub_, &context_, queue_.get());
        stream_->StartCall(makeTag(CallStarted));
        break;
      case CallStarted:
        stream_->Read(&response_, makeTag(ReadDone));
        {
          std::lock_guard lock(writeLock_);
          writePending_ = false;
        }
        writeCondition_.notify_one();
        break;
      case ReadDone:
        onReadDone(ok);
        break;
      case WriteRequested:
        onWriteRequestedEvent();
        break;
      case WriteDone:
        onWriteDone(ok);
        break;
      case WritesDone:
        onWritesDone();
        break;
      case FinishDone:
        finishPath();
        break;
      default:
        throw std::runtime_error("BidirectionalStreamingAsyncStateMachine::run - unexpected state detected!");
    }
  }

 private:
  // Runs on the thread that queued a message (or finished the write queue).
  void onWriteRequested() {
    ++activeWriteRequests_;
    try {
      run(WriteRequested, true);
    } catch (...) {
      log(grpc_client_logging::Verbosity::Error, "exception occured during run");
    }
    --activeWriteRequests_;
  }

  void onReadDone(bool ok) {
    if (ok && readQueue_.produce(std::move(response_)) != producer_consumer::Result::Failure) {
      response_ = Response();
      finalStatus_ = grpc::Status::OK;
      stream_->Read(&response_, makeTag(ReadDone));
      return;
    }
    std::lock_guard lock(sideLock_);
    const bool writeSideEnded = writeLoopFinished_;
    endSide(writeSideEnded, readLoopFinished_, readLoopCancelled_);
    if (!ok && !writeSideEnded) {
      // A read also fails on a message that does not parse, and then the
      // server's side stays open: Finish would wait for a status that never
      // comes. Cancelling ends the call either way; after a clean end the
      // server's status has already arrived and is what Finish delivers.
      readFailed_ = true;
      context_.TryCancel();
    }
  }

  void onWriteRequestedEvent() {
    std::unique_lock lock(writeLock_);
    if (writesFinished_) return;
    writeCondition_.wait(lock, [this] { return !writePending_ || writesFinished_ || isFinished(); });
    if (writesFinished_ || isFinished()) return;
    if (writeQueue_.consume(&request_, &writeTask_, Rep{}) == producer_consumer::Result::Success) {
      writePending_ = true;
      stream_->Write(request_, makeTag(WriteDone));
    } else {
      writePending_ = true;
      stream_->WritesDone(makeTag(WritesDone));
    }
  }

  void onWriteDone(bool ok) {
    if (writeTask_.valid()) writeTask_(ok);
    if (!ok) {
      std::lock_guard lock(sideLock_);
      endSide(readLoopFinished_, writeLoopFinished_, writeLoopCancelled_);
      return;
    }
    {
      std::lock_guard lock(writeLock_);
      writePending_ = false;
      writeTask_ = {};
      request_ = Request();
      finalStatus_ = grpc::Status::OK;
    }
    writeCondition_.notify_one();
  }

  void onWritesDone() {
    std::lock_guard lock(sideLock_);
    const bool readSideEnded = readLoopFinished_;
    endSide(readSideEnded, writeLoopFinished_, writeLoopCancelled_);
    if (!readSideEnded && readQueue_.isConsumingFinished()) {
      writeLoopCancelled_ = true;
      context_.TryCancel();
    }
  }

  // With sideLock_ held, ends one side of the call: the first side to end
  // asks for the call's status, the second cancels the call.
  void endSide(bool otherSideEnded, bool& ended, bool& cancelled) {
    if (otherSideEnded) {
      cancelled = true;
      context_.TryCancel();
    } else {
      ended = true;
      stream_->Finish(&finalStatus_, makeTag(FinishDone));
    }
  }

  void finishPath() {
    const bool finished = isFinished();
    {
      std::scoped_lock lock(sideLock_, writeLock_);
      log(grpc_client_logging::Verbosity::Debug,
          "finish state mask: cF=" + bit(callFailed_) + ", rLF=" + bit(readLoopFinished_) +
              ", rLC=" + bit(readLoopCancelled_) + ", wLF=" + bit(writeLoopFinished_) +
              ", wLC=" + bit(writeLoopCancelled_) + ", wP=" + bit(writePending_) + ", wF=" + bit(writesFinished_) +
              ", aF=" + bit(finished));
    }
    if (!finished) {
      std::call_once(endHandOver_, [this] { handOverEnd(); });
      {
        std::lock_guard lock(writeLock_);
        writePending_ = false;
        writesFinished_ = true;
      }
      writeCondition_.notify_all();
      while (activeWriteRequests_ > 0) std::this_thread::yield();
    }
    std::lock_guard lock(sideLock_);
    if (callFailed_ || readLoopFinished_ || readLoopCancelled_) markFinished();
  }

  // Every writer still waiting learns that its message was not sent, and
  // every reader sees the read queue end with the call's status.
  void handOverEnd() {
    if (readFailed_ && !cancelRequested_ && finalStatus_.error_code() == grpc::StatusCode::CANCELLED) {
      log(grpc_client_logging::Verbosity::Error, "read failed while the call was open: call cancelled");
    }
    writeQueue_.finishConsuming(true, finalStatus_);
    readQueue_.finishProducing(true, finalStatus_);
    Request unsent;
    typename WriteQueue::Task task;
    while (writeQueue_.consume(&unsent, &task, drainWait_) == producer_consumer::Result::Success) {
      if (task.valid()) task(false);
    }
  }

  static std::string bit(bool value) { return value ? "1" : "0"; }

  const Rep drainWait_ = Rep(1);
  bool callFailed_ = false;
  bool readLoopFinished_ = false;
  bool readLoopCancelled_ = false;
  bool writeLoopFinished_ = false;
  bool writeLoopCancelled_ = false;
  bool writePending_ = true;
  bool writesFinished_ = false;
  std::atomic<int> activeWriteRequests_{0};
  std::atomic<bool> cancelRequested_{false};  // by the owner, through cancel
  std::atomic<bool> readFailed_{false};       // a read failed before the call ended
  std::mutex writeLock_;
  std::condition_variable writeCondition_;
  // Makes "look at the other side, then end this one" one step, so that two
  // completion-queue threads never both ask for the call's status.
  std::mutex sideLock_;
  std::once_flag endHandOver_;
  Request request_;
  Response response_;
  Factory factory_;
  std::unique_ptr<typename Service::Stub> stub_;
  std::unique_ptr<Stream> stream_;
  WriteQueue& writeQueue_;
  ReadQueue& readQueue_;
  typename WriteQueue::Task writeTask_;
};

}  // namespace grpc_client_core
