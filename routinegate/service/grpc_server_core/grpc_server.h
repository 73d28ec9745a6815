#pragma once

#include <atomic>
#include <future>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "routinegate/service/grpc_server_core/async_state_machine.h"
#include "routinegate/service/grpc_server_core/grpc_server_logging.h"
#include "routinegate/service/grpc_server_core/server_config.h"
#include "routinegate/service/grpc_server_core/state_machine_manager.h"

namespace grpc_server_core {

using StateMachineList = std::vector<IAsyncStateMachine*>;

// Modes of a server, fixed at construction.
inline constexpr int kSynchronousMode = 0;
inline constexpr int kAsynchronousMode = 1;

// One gRPC server on one plaintext endpoint.
class IGrpcServer {
 public:
  virtual ~IGrpcServer() = default;
  // Synchronous mode only.
  virtual void buildAndStart(bool wait) = 0;
  // Asynchronous mode: starts the machines on the server's completion queues.
  // The machines are handed over: each one that is started deletes itself at
  // the end of its call, and those that cannot be started (the server runs
  // already, or it could not be built) are deleted here.
  virtual void buildAndStart(std::unique_ptr<StateMachineList> stateMachines, bool wait) = 0;
  virtual void buildAndStart(const std::vector<StateMachineList*>& groups, bool wait) = 0;
  // Shuts the gRPC server down and cancels the calls in progress. Idempotent.
  virtual bool prepareStop() = 0;
  // prepareStop, then waits for the machines, drains the queues and joins the threads.
  virtual bool stop() = 0;
};

class GrpcServer : public IGrpcServer {
 public:
  GrpcServer(const std::string& endpoint, std::vector<grpc::Service*> services, int mode,
             const ServerConfig& config, grpc_server_logging::LogFunction logFunction);
  ~GrpcServer() override;

  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;

  void buildAndStart(bool wait) override;
  void buildAndStart(std::unique_ptr<StateMachineList> stateMachines, bool wait) override;
  void buildAndStart(const std::vector<StateMachineList*>& groups, bool wait) override;
  bool prepareStop() override;
  bool stop() override;

  // Stops every server object of the process.
  static bool shutdown();
  static void completionQueueWorker(grpc::ServerCompletionQueue* queue);

 private:
  void startMachines(StateMachineList& machines, bool wait);
  std::unique_ptr<grpc::Server> buildServer();
  void discardQueues();
  bool waitForShutdownTask(std::future<bool>& task);

  std::string endpoint_;
  bool asynchronous_;
  bool stopPrepared_ = false;
  std::uint32_t threadCount_ = 0;
  std::vector<grpc::Service*> services_;
  grpc::ServerBuilder builder_;
  std::unique_ptr<grpc::Server> server_;
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> completionQueues_;
  std::vector<StateMachineList> queueLists_;
  std::vector<std::thread> threads_;
  StateMachineManager registry_;
};

// Creates a server for one service; mode 1 is asynchronous, 0 synchronous.
std::unique_ptr<IGrpcServer> makeGrpcServer(const std::string& endpoint, grpc::Service* service, int mode,
                                            const ServerConfig& config,
                                            grpc_server_logging::LogFunction logFunction);

}  // namespace grpc_server_core
