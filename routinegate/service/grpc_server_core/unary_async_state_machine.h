/*
 * Drives a one-request, one-response gRPC call through the base class's states. Begin registers
 * the machine and posts a request for the next call. CallAccepted starts a new machine with the
 * same request function, handler and id, so the next call can be accepted, and then runs the
 * handler on this one. The returned status is sent with response_, a GrpcServerException sends
 * only its status, and any other exception is logged and rethrown. WriteReady runs the handler
 * again the same way.
 */
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>

#include "routinegate/service/grpc_server_core/async_state_machine_base.h"
#include "routinegate/service/grpc_server_core/grpc_server_exception.h"

namespace grpc_server_core {

// Carries the calls of one unary method: one request, one response. When a
// call arrives it starts a copy of itself for the next call, runs the handler
// and finishes the call with the handler's status.
template <typename ServiceT, typename RequestT, typename ResponseT>
class UnaryAsyncStateMachine : public AsyncStateMachineBase {
 public:
  using Responder = grpc::ServerAsyncResponseWriter<ResponseT>;
  using RequestFunction = std::function<void(ServiceT*, grpc::ServerContext*, RequestT*, Responder*,
                                             grpc::CompletionQueue*, grpc::ServerCompletionQueue*, void*)>;
  using Handler = std::function<grpc::Status(IUserContext&, const RequestT&, ResponseT&)>;

  // The base receives the hash of ServiceT's typeid, so every machine of one service shares
  // serviceTypeHash; the responder is bound to this machine's own server context.
  UnaryAsyncStateMachine(ServiceT* service, RequestFunction requestFunction, Handler handler, const std::string& id)
      : AsyncStateMachineBase(typeid(ServiceT).hash_code(), id),
        service_(service),
        responder_(&context()),
        requestFunction_(std::move(requestFunction)),
        handler_(std::move(handler)) {}

 protected:
  // The ok flag is ignored; any state other than the three below throws std::runtime_error.
  void run(State state, bool /*ok*/) override {
    switch (state) {
      case State::Begin:
        // Registers itself through the function given to initialize before posting the request.
        registerFunction()(this);
        // The same queue serves as call queue and notification queue; the CallAccepted tag marks
        // the call's arrival.
        startOperation(State::CallAccepted, [this] {
          requestFunction_(service_, &context(), &request_, &responder_, queue(), queue(),
                           tagOf(State::CallAccepted));
        });
        return;
      case State::CallAccepted: {
        // The copy is started before this call is served, so a new call can be accepted while the
        // handler runs; it inherits the register and remove functions.
        auto* next = new UnaryAsyncStateMachine(service_, requestFunction_, handler_, id());
        next->initialize(queue(), true, registerFunction(), removeFunction());
        setCallActive();
        serve();
        return;
      }
      case State::WriteReady:
        serve();
        return;
      default:
        throw std::runtime_error("UnaryAsyncStateMachine::run - unexpected state detected!");
    }
  }

 private:
  void serve() {
    try {
      // The handler reads request_ and fills response_, both members that belong to the one call
      // this machine carries.
      const grpc::Status status = handler_(*this, request_, response_);
      // With a status other than OK gRPC sends the status alone.
      startOperation(State::FinishDone,
                     [this, &status] { responder_.Finish(response_, status, tagOf(State::FinishDone)); });
    } catch (const GrpcServerException& e) {
      // FinishWithError sends the exception's status alone, dropping anything the handler wrote
      // into response_.
      startOperation(State::FinishDone,
                     [this, &e] { responder_.FinishWithError(e.status(), tagOf(State::FinishDone)); });
    } catch (...) {
      // Other exceptions propagate out of run after this line, and no finish is posted for the
      // call.
      log(grpc_server_logging::Verbosity::Error, "exception occured during run");
      throw;
    }
  }

  ServiceT* service_;
  RequestT request_;
  ResponseT response_;
  Responder responder_;
  RequestFunction requestFunction_;
  Handler handler_;
};

}  // namespace grpc_server_core
