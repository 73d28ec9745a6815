#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <grpc/support/time.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>

#include "routinegate/service/grpc_server_core/async_state_machine_base.h"
#include "routinegate/service/grpc_server_core/grpc_server_exception.h"

namespace grpc_server_core {

// Carries the calls of one bidirectional streaming method. Reads are handed to
// the read handler one by one; the write handler is asked for the next message
// whenever the stream can take one and the user code has triggered a response.
// At most one read, one write-side operation (initial metadata, write or
// trigger) and one finish are posted at a time.
template <typename ServiceT, typename ReadT, typename WriteT>
class BidirectionalStreamingAsyncStateMachine : public AsyncStateMachineBase {
 public:
  using Stream = grpc::ServerAsyncReaderWriter<WriteT, ReadT>;
  using RequestFunction = std::function<void(ServiceT*, grpc::ServerContext*, Stream*, grpc::CompletionQueue*,
                                             grpc::ServerCompletionQueue*, void*)>;
  using ReadHandler = std::function<Result(IUserContext&, const ReadT&)>;
  using WriteHandler = std::function<Result(IUserContext&, WriteT&)>;

  BidirectionalStreamingAsyncStateMachine(ServiceT* service, RequestFunction requestFunction, ReadHandler readHandler,
                                          WriteHandler writeHandler, const std::string& id)
      : AsyncStateMachineBase(typeid(ServiceT).hash_code(), id),
        service_(service),
        stream_(&context()),
        requestFunction_(std::move(requestFunction)),
        readHandler_(std::move(readHandler)),
        writeHandler_(std::move(writeHandler)) {}

  void triggerResponse() override {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (writeInFlight_) {
      // The pending write-side operation calls the write handler when it completes.
      return;
    }
    writeInFlight_ = true;
    startOperation(State::WriteReady, [this] {
      alarm().Set(queue(), gpr_inf_past(GPR_CLOCK_MONOTONIC), tagOf(State::WriteReady));
      alarmSet_ = true;
    });
  }

 protected:
  void run(State state, bool ok) override {
    grpc::Status status = grpc::Status::OK;
    switch (state) {
      case State::Begin:
        registerFunction()(this);
        startOperation(State::CallAccepted, [this] {
          requestFunction_(service_, &context(), &stream_, queue(), queue(), tagOf(State::CallAccepted));
        });
        return;
      case State::CallAccepted: {
        auto* next = new BidirectionalStreamingAsyncStateMachine(service_, requestFunction_, readHandler_,
                                                                 writeHandler_, id());
        next->initialize(queue(), true, registerFunction(), removeFunction());
        setCallActive();
        startOperation(State::WriteReady, [this] { stream_.SendInitialMetadata(tagOf(State::WriteReady)); });
        postRead();
        return;
      }
      case State::ReadDone:
        if (!ok) {
          finish(status);
          return;
        }
        try {
          if (readHandler_(*this, readMessage_) == Result::Close) {
            finish(status);
            return;
          }
        } catch (const GrpcServerException& e) {
          finish(e.status());
          return;
        } catch (...) {
          log(grpc_server_logging::Verbosity::Error, "exception occured during run");
          throw;
        }
        postRead();
        return;
      case State::WriteReady: {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (!ok) {
          finish(status);
          return;
        }
        try {
          switch (writeHandler_(*this, writeMessage_)) {
            case Result::Proceed:
              startOperation(State::WriteReady,
                             [this] { stream_.Write(writeMessage_, tagOf(State::WriteReady)); });
              break;
            case Result::Close:
              finish(status);
              break;
            default:
              writeInFlight_ = false;
              break;
          }
        } catch (const GrpcServerException& e) {
          finish(e.status());
        } catch (...) {
          log(grpc_server_logging::Verbosity::Error, "exception occured during run");
          throw;
        }
        return;
      }
      default:
        throw std::runtime_error("BidirectionalStreamingAsyncStateMachine::run - unexpected state detected!");
    }
  }

 private:
  void postRead() {
    startOperation(State::ReadDone, [this] { stream_.Read(&readMessage_, tagOf(State::ReadDone)); });
  }

  // The alarm is cancelled in the same step that posts the finish, so a
  // trigger on another thread can neither set it after the finish nor race the cancel.
  void finish(const grpc::Status& status) {
    startOperation(State::FinishDone, [this, &status] {
      if (alarmSet_) {
        alarm().Cancel();
      }
      stream_.Finish(status, tagOf(State::FinishDone));
    });
  }

  bool writeInFlight_ = true;
  std::mutex writeMutex_;
  ServiceT* service_;
  ReadT readMessage_;
  WriteT writeMessage_;
  Stream stream_;
  RequestFunction requestFunction_;
  ReadHandler readHandler_;
  WriteHandler writeHandler_;
  // Guarded by the operations mutex (written and read only inside startOperation).
  bool alarmSet_ = false;
};

}  // namespace grpc_server_core
