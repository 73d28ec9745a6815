// Shared pieces of the framework's tests: a configuration with short waits, a
// log collector and a user-code state machine whose overrides a test supplies.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/service_client/grpc_client_core/client_config.h"
#include "common/service_client/grpc_client_core/grpc_client.h"
#include "common/service_client/grpc_client_user/user_code_state_machine_base.h"
#include "health_services.grpc.pb.h"
#include "testing/eventually.h"

namespace test_support {

using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;
using HealthServices::V1::HealthService;

inline grpc_client_core::ClientConfig fastConfig() {
  grpc_client_core::ClientConfig config;
  config.completionQueueWait = 50;
  config.userCodeQueueWait = 50;
  config.deadlockWarningWait = 500;
  config.deadlockWarningSpin = 100;
  config.readMessageWait = 20;
  config.readMessageSpin = 10;
  config.writeMessageWait = 100;
  config.writeMessageSpin = 20;
  config.reconnectWait = 500;
  config.reconnectSpin = 50;
  return config;
}

// Collects the framework's log lines.
class LogLines {
 public:
  grpc_client_logging::Callback callback() {
    return [this](grpc_client_logging::Verbosity v, const std::string& text) {
      std::lock_guard guard(lock_);
      lines_.push_back(std::string(1, static_cast<char>(v)) + " " + text);
    };
  }
  std::string dump() const {
    std::lock_guard guard(lock_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }
  bool contains(const std::string& text) const {
    std::lock_guard guard(lock_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

using edge_testing::eventually;

using Base = grpc_client_user::UserCodeStateMachineBase<HealthService, ClientHealthMessage, PlatformHealthMessage,
                                                        double, std::milli>;

inline std::unique_ptr<grpc::ClientAsyncReaderWriter<ClientHealthMessage, PlatformHealthMessage>> prepareHealthStream(
    HealthService::Stub& stub, grpc::ClientContext* context, grpc::CompletionQueue* queue) {
  return stub.PrepareAsyncRegisterForHealthMessagesStream(context, queue);
}

// A user-code state machine over the health stream. By default it registers
// as "vexa_test" and answers every heartbeat request; tests replace the steps.
class TestMachine : public Base {
 public:
  TestMachine(grpc_client_core::IGrpcClient& client, const grpc_client_core::ClientConfig& config,
              int resumeLimit = 0)
      : Base(grpc_client_user::BidirectionalStreaming, client, "TestMachine", resumeLimit, config) {}
  ~TestMachine() override { cancelAndWait(); }

  std::function<bool(TestMachine&)> onInitialize = [](TestMachine& m) { return m.registerStream(); };
  std::function<bool(TestMachine&, bool&)> onResume = [](TestMachine& m, bool&) { return m.answerHeartbeats(); };

  bool initialize() override {
    ++initializeCount;
    return onInitialize(*this);
  }
  bool resume(bool& stopRequested) override {
    ++resumeCount;
    return onResume(*this, stopRequested);
  }
  void finalize() override { ++finalizeCount; }

  bool registerStream() {
    call(prepareHealthStream);
    request().mutable_registration_req()->set_client_name("vexa_test");
    return writeMessage();
  }
  bool answerHeartbeats() {
    bool received = false;
    const bool alive = readMessage(received);
    if (!received) return alive;
    auto* answer = request().mutable_check_heartbeat_resp();
    answer->set_client_name("vexa_test");
    answer->set_unique_request_id(response().check_heartbeat_req().unique_request_id());
    return writeMessage();
  }

  // Open to tests.
  using Base::call;
  using Base::interruptibleExecuteAndWait;
  using Base::lifecycle;

  std::atomic<int> initializeCount{0};
  std::atomic<int> resumeCount{0};
  std::atomic<int> finalizeCount{0};
};

}  // namespace test_support
