#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "diagnostic_services.grpc.pb.h"
#include "routinegate/service/grpc_server_core/grpc_server.h"
#include "testing/free_port.h"
#include "routinegate/service/grpc_server_core/tests/log_capture.h"

namespace grpc_server_core::testing {

using AsyncService = diagnostic_services::V0::DiagnosticService::AsyncService;
using Stub = diagnostic_services::V0::DiagnosticService::Stub;

// The settings routinegate runs its server with.
inline ServerConfig routinegateConfig() {
  ServerConfig c;
  c.numberOfAsyncThreads = 2;
  c.numberOfSyncThreads = 1;
  c.maxConcurrentStreams = 15;
  c.maxSendMessageLength = 1572864;
  c.maxReceiveMessageLength = 1572864;
  c.resourceQuotaBytes = 15728640;
  c.enableRetries = true;
  c.enableDefaultHealthCheckService = false;
  c.keepaliveTimeMs = 10000;
  c.keepaliveTimeoutMs = 1000;
  c.keepalivePermitWithoutCalls = true;
  c.maxPingStrikes = 5;
  c.maxPingsWithoutData = 0;
  c.minTimeBetweenPingsMs = 9000;
  c.minPingIntervalWithoutDataMs = 9000;
  return c;
}

// A running asynchronous server of the diagnostics service on a free loopback
// port, with the machines that makeMachines builds for its service object.
class RunningServer {
 public:
  using MachineFactory = std::function<StateMachineList(AsyncService*)>;

  explicit RunningServer(const MachineFactory& makeMachines, ServerConfig config = routinegateConfig()) {
    for (int attempt = 0;; ++attempt) {
      // A service object can be registered with one gRPC server only, also
      // when that server failed to start.
      service_ = std::make_unique<AsyncService>();
      endpoint_ = edge_testing::freeLoopbackEndpoint();
      server_ = std::make_unique<GrpcServer>(endpoint_, std::vector<grpc::Service*>{service_.get()},
                                             kAsynchronousMode, config, LogCapture::instance().function());
      try {
        server_->buildAndStart(std::make_unique<StateMachineList>(makeMachines(service_.get())), false);
        return;
      } catch (const std::runtime_error&) {
        server_.reset();
        if (attempt == 4) {
          throw;
        }
      }
    }
  }

  ~RunningServer() {
    if (server_) {
      server_->stop();
    }
  }

  GrpcServer& server() { return *server_; }

  std::unique_ptr<Stub> stub() const {
    return diagnostic_services::V0::DiagnosticService::NewStub(
        grpc::CreateChannel(endpoint_, grpc::InsecureChannelCredentials()));
  }

 private:
  std::unique_ptr<AsyncService> service_;
  std::string endpoint_;
  std::unique_ptr<GrpcServer> server_;
};

// A client context that gives up instead of hanging a failing test.
inline std::unique_ptr<grpc::ClientContext> boundedContext(std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + limit);
  return context;
}

}  // namespace grpc_server_core::testing
