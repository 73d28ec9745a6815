// The gRPC client of the framework. Behind all client objects of a process
// stands one engine: completion queues polled by "grpc_clt_cq" threads, and
// "grpc_clt_user" threads that step user-code state machines, each thread
// with its own work queue. The first client starts the engine with its own
// configuration; later clients share it; the last one to go stops it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>

#include "common/service_client/grpc_client_core/client_config.h"
#include "common/service_client/grpc_client_core/client_logging.h"
#include "common/service_client/grpc_client_core/i_grpc_client.h"
#include "common/service_client/grpc_client_user/i_user_code_state_machine.h"
#include "common/service_client/producer_consumer/producer_consumer.h"

namespace grpc_client_core {

std::unique_ptr<IGrpcClient> makeGrpcClient(const std::string& endpoint, const ClientConfig& config,
                                            grpc_client_logging::Callback callback);

class GrpcClient : public IGrpcClient {
 public:
  using WorkItem = std::pair<grpc_client_user::State, grpc_client_user::IUserCodeStateMachine*>;
  using UserCodeQueue = producer_consumer::ProducerConsumer<WorkItem, bool, std::tuple<>, double, std::milli>;
  using Wait = std::chrono::duration<double, std::milli>;

  GrpcClient(const std::string& endpoint, const ClientConfig& config, grpc_client_logging::Callback callback);
  ~GrpcClient() override;
  GrpcClient(const GrpcClient&) = delete;
  GrpcClient& operator=(const GrpcClient&) = delete;

  void call(std::shared_ptr<IAsyncStateMachine> machine) override;
  void schedule(grpc_client_user::IUserCodeStateMachine* machine) override;
  std::string statusToString(const grpc::Status& status) override;

  static void run(const ClientConfig& config);
  static bool shutdown();
  static void cancelAllUserCodeStateMachines();
  static bool isShutdownInProgress();
  static bool isCancellationInProgress();
  static void completionQueueWorker(std::vector<std::shared_ptr<grpc::CompletionQueue>> queues, Wait wait);
  static void userCodeQueueWorker(std::shared_ptr<UserCodeQueue> queue, Wait wait);

 private:
  static void finishUserCodeMachine();

  std::mutex instanceLock_;
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace grpc_client_core
