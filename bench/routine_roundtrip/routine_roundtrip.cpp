// Measures routine requests through the diagnostics service (platform side ->
// service -> module on loopback -> service -> platform side) and, in the same
// run, a plain gRPC bidirectional ping-pong with messages of the same size.
// Prints requests per second, p50 and p99 of both, and their ratio.
//
//   bench_routine_roundtrip [requests]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <spdlog/spdlog.h>

#include "diagnostic_services.grpc.pb.h"
#include "bench/routine_roundtrip/grpc_ping_pong.h"
#include "testing/free_port.h"
#include "routinegate/service/iot_connector/iot_connector.h"
#include "routinegate/core/platform_connector/testing/fake_platform_connector.h"

namespace {

namespace dm = diagnostic_messages::V0;
namespace ds = diagnostic_services::V0;
using Clock = std::chrono::steady_clock;
using bench::Stats;
using bench::summarise;

constexpr std::uint64_t kRoutine = 0x0334;

class ListenEnv : public env_vars::IEnvVars {
 public:
  explicit ListenEnv(std::string address) : address_(std::move(address)) {}
  std::optional<std::string> get(env_vars::Key key) const override {
    return key == env_vars::GrpcListenAddress ? std::optional<std::string>(address_) : std::nullopt;
  }
  void logAll() const override {}

 private:
  std::string address_;
};

// The module: answers every start request with SUCCESS.
void runModule(grpc::ClientReaderWriter<dm::RoutinesIotToPlatformMsg, dm::RoutinesPlatformToIotMsg>& stream) {
  dm::RoutinesPlatformToIotMsg in;
  while (stream.Read(&in)) {
    if (!in.has_start_routine_req()) continue;
    dm::RoutinesIotToPlatformMsg out;
    out.mutable_start_routine_resp()->set_rid(in.start_routine_req().rid());
    out.mutable_start_routine_resp()->set_result(dm::StartRoutineResp::SUCCESS);
    stream.Write(out);
  }
}

Stats benchService(int requests) {
  ListenEnv env(edge_testing::freeLoopbackEndpoint());
  platform_connector::testing::FakePlatformConnector platform;
  iot_connector::IotConnector connector(env, platform);
  // Per-request log lines stay out of the timing (the first component logger
  // has set the level to info).
  spdlog::set_level(spdlog::level::warn);
  connector.DoRunStateChange(state_manager::StartAtInit);

  auto stub = ds::DiagnosticService::NewStub(
      grpc::CreateChannel(*env.get(env_vars::GrpcListenAddress), grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  auto stream = stub->RegisterRoutinesStream(&context);
  dm::RoutinesIotToPlatformMsg registration;
  registration.mutable_registration_req()->add_rids(kRoutine);
  stream->Write(registration);
  dm::RoutinesPlatformToIotMsg answer;
  stream->Read(&answer);
  std::thread module([&] { runModule(*stream); });

  for (int i = 0; i < requests / 10; ++i) platform.callRoutine(kRoutine, internaldiagtypes::Start, {0x01});
  std::vector<double> micros;
  micros.reserve(requests);
  const auto begin = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    const auto response = platform.callRoutine(kRoutine, internaldiagtypes::Start, {0x01});
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (response->status != internaldiagtypes::VALID) {
      std::fprintf(stderr, "unexpected status %d\n", response->status);
      std::exit(1);
    }
  }
  const auto total = Clock::now() - begin;

  stream->WritesDone();
  connector.DoRunStateChange(state_manager::StopAtDeinit);
  module.join();
  stream->Finish();
  return summarise(std::move(micros), total);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  const Stats service = benchService(requests);
  const Stats plain = bench::benchPingPong(requests);
  std::printf("%-28s %12s %10s %10s\n", "", "requests/s", "p50 us", "p99 us");
  std::printf("%-28s %12.0f %10.1f %10.1f\n", "diagnostics service routine", service.perSecond, service.p50us,
              service.p99us);
  std::printf("%-28s %12.0f %10.1f %10.1f\n", "plain gRPC ping-pong", plain.perSecond, plain.p50us, plain.p99us);
  std::printf("ratio p50 service/plain: %.2f (target at most 2)\n", service.p50us / plain.p50us);
  return 0;
}
