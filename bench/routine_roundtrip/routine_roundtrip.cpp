// Measures routine requests through the diagnostics service (platform side ->
// service -> module on loopback -> service -> platform side) and, in the same
// run, a plain gRPC bidirectional ping-pong with messages of the same size.
// The service runs at its default log level, so its per-request lines are
// written as in the real program (to standard error, or where ARA_LOG_FILE
// says). The rounds of the two alternate; prints the medians of the rounds'
// requests per second, p50 and p99 of both, and their ratio.
//
//   bench_routine_roundtrip [requests per round] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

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

// The diagnostics service with a module that answers every start request.
class ServiceBench {
 public:
  ServiceBench() : env_(edge_testing::freeLoopbackEndpoint()), connector_(env_, platform_) {
    connector_.DoRunStateChange(state_manager::StartAtInit);
    stub_ = ds::DiagnosticService::NewStub(
        grpc::CreateChannel(*env_.get(env_vars::GrpcListenAddress), grpc::InsecureChannelCredentials()));
    stream_ = stub_->RegisterRoutinesStream(&context_);
    dm::RoutinesIotToPlatformMsg registration;
    registration.mutable_registration_req()->add_rids(kRoutine);
    stream_->Write(registration);
    dm::RoutinesPlatformToIotMsg answer;
    stream_->Read(&answer);
    module_ = std::thread([this] { runModule(*stream_); });
  }

  ~ServiceBench() {
    stream_->WritesDone();
    connector_.DoRunStateChange(state_manager::StopAtDeinit);
    module_.join();
    stream_->Finish();
  }

  Stats round(int requests) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(requests));
    const auto begin = Clock::now();
    for (int i = 0; i < requests; ++i) {
      const auto start = Clock::now();
      const auto response = platform_.callRoutine(kRoutine, internaldiagtypes::Start, {0x01});
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (response->status != internaldiagtypes::VALID) {
        std::fprintf(stderr, "unexpected status %d\n", response->status);
        std::exit(1);
      }
    }
    return summarise(std::move(micros), Clock::now() - begin);
  }

 private:
  ListenEnv env_;
  platform_connector::testing::FakePlatformConnector platform_;
  iot_connector::IotConnector connector_;
  std::unique_ptr<ds::DiagnosticService::Stub> stub_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReaderWriter<dm::RoutinesIotToPlatformMsg, dm::RoutinesPlatformToIotMsg>> stream_;
  std::thread module_;
};

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  ServiceBench service;
  bench::GrpcPingPong plain;
  service.round(requests / 10);
  plain.round(requests / 10);
  std::vector<double> servicePerSecond, serviceP50, serviceP99, plainPerSecond, plainP50, plainP99;
  for (int r = 0; r < rounds; ++r) {
    // Which side goes first alternates, so that neither always follows the other.
    Stats first{}, second{};
    if (r % 2 == 0) {
      first = service.round(requests);
      second = plain.round(requests);
    } else {
      second = plain.round(requests);
      first = service.round(requests);
    }
    servicePerSecond.push_back(first.perSecond);
    serviceP50.push_back(first.p50us);
    serviceP99.push_back(first.p99us);
    plainPerSecond.push_back(second.perSecond);
    plainP50.push_back(second.p50us);
    plainP99.push_back(second.p99us);
  }
  using bench::median;
  std::printf("%d rounds of %d requests each, medians of the rounds\n", rounds, requests);
  std::printf("%-28s %12s %10s %10s\n", "", "requests/s", "p50 us", "p99 us");
  std::printf("%-28s %12.0f %10.1f %10.1f\n", "diagnostics service routine", median(servicePerSecond),
              median(serviceP50), median(serviceP99));
  std::printf("%-28s %12.0f %10.1f %10.1f\n", "plain gRPC ping-pong", median(plainPerSecond), median(plainP50),
              median(plainP99));
  std::printf("ratio p50 service/plain: %.2f (target at most 2)\n", median(serviceP50) / median(plainP50));
  return 0;
}
