// The floor of startkeeper's idle figures: a program that holds what
// startkeeper must hold while idle and nothing more. One authenticated
// libcarlink connection subscribed to the VIN and privacy topics, one health
// stream through the client framework with startkeeper's client
// configuration that answers heartbeats, the logging library at info (to
// ara::log) and the vehicle data schema, with which it reads what arrives.
// It prints "floor ready" once subscribed and registered, and ends on SIGTERM
// or SIGINT.
//
//   bench_startkeeper_idle_floor <broker port> <health connector host:port>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <clsdk/sdk_factory.h>
#include <clsdk/vehicle_connector.h>

#include "common/logging/log.h"
#include "common/logging/process_logger.h"
#include "common/logging/spdlog_logger.h"
#include "common/process/signal_waiter.h"
#include "common/service_client/grpc_client_core/grpc_client.h"
#include "common/service_client/grpc_client_user/user_code_state_machine_base.h"
#include "health_services.grpc.pb.h"
#include "jux_vehicle.pb.h"
#include "startkeeper/manager/log_filter.h"

namespace {

using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;
using HealthServices::V1::HealthService;

constexpr const char* kVinTopic = "jux/v1/vehicle/staticdata/vin";
constexpr const char* kPrivacyTopic = "jux/v1/vehicle/connectivity/privacy/modes";

#define FLOOR_LOG(...) ::Logging::Log(__FILE__, __LINE__, __func__, ::logging::info, __VA_ARGS__)

class HeartbeatAnswerer
    : public grpc_client_user::UserCodeStateMachineBase<HealthService, ClientHealthMessage, PlatformHealthMessage,
                                                        double, std::milli> {
 public:
  HeartbeatAnswerer(grpc_client_core::IGrpcClient& client, const grpc_client_core::ClientConfig& config)
      : UserCodeStateMachineBase(grpc_client_user::BidirectionalStreaming, client, "floor", 0, config) {}
  ~HeartbeatAnswerer() override { cancelAndWait(); }

  bool initialize() override {
    call([](HealthService::Stub& stub, grpc::ClientContext* context, grpc::CompletionQueue* queue) {
      return stub.PrepareAsyncRegisterForHealthMessagesStream(context, queue);
    });
    request().mutable_registration_req()->set_client_name("bench_idle_floor");
    return writeMessage();
  }
  bool resume(bool&) override {
    bool received = false;
    const bool alive = readMessage(received);
    if (!received || !response().has_check_heartbeat_req()) return alive;
    const auto id = response().check_heartbeat_req().unique_request_id();
    request().Clear();
    request().mutable_check_heartbeat_resp()->set_unique_request_id(id);
    return writeMessage();
  }
};

void onPayload(const std::string& topic, fennic::clsdk::PayloadStatus, const std::string& payload,
               const fennic::clsdk::Metadata&) {
  if (topic == kVinTopic) {
    jux::v0_0_2::String vin;
    if (vin.ParseFromString(payload)) FLOOR_LOG("VIN %s", vin.value().c_str());
  } else if (topic == kPrivacyTopic) {
    jux::v0_0_2::PrivacyModes modes;
    if (modes.ParseFromString(payload)) FLOOR_LOG("full privacy %d", modes.isfullprivacymodeactive() ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <broker port> <health connector host:port>\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, taken by sigwait at the end.
  edge_process::SignalWaiter::blockShutdownSignals();

  std::shared_ptr<logging::Logger> logger = std::make_shared<logging::SpdLogLogger>("StKp");
  Logging::SetLogger(logger);
  Logging::SetLogLevel(logging::info);

  const std::string config = std::string(R"({"hostname":"127.0.0.1","port":")") + argv[1] +
                             R"(","enableLogging":"true","topicCheck":"false","AuthDisabled":"false"})";
  auto sdk = fennic::clsdk::SDKFactory::createInstance("%bench_idle_floor", config);
  if (!sdk || !sdk->init(onPayload, [](const std::string&, fennic::clsdk::AckStatus, int) {},
                         [](fennic::clsdk::ConnectionStatus) {}) ||
      sdk->connect() != fennic::clsdk::ConnectionStatus::Ok || !sdk->registerTopic(kVinTopic) ||
      !sdk->registerTopic(kPrivacyTopic)) {
    std::fprintf(stderr, "floor: no connection to the broker on port %s\n", argv[1]);
    return 1;
  }

  // startkeeper's health stream runs on the framework's defaults.
  const grpc_client_core::ClientConfig clientConfig;
  auto client = grpc_client_core::makeGrpcClient(argv[2], clientConfig, StartkeeperGrpcClient_logger::LogFilter());
  auto answerer = std::make_unique<HeartbeatAnswerer>(*client, clientConfig);
  answerer->schedule();
  FLOOR_LOG("floor running");
  std::printf("floor ready\n");
  std::fflush(stdout);

  sigset_t shutdown;
  sigemptyset(&shutdown);
  sigaddset(&shutdown, SIGTERM);
  sigaddset(&shutdown, SIGINT);
  int signal = 0;
  sigwait(&shutdown, &signal);
  answerer.reset();
  client.reset();
  sdk->disConnect();
  return 0;
}
