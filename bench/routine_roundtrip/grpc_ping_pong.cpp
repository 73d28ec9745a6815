#include "bench/routine_roundtrip/grpc_ping_pong.h"

#include <algorithm>
#include <string>

#include <grpcpp/grpcpp.h>

#include "diagnostic_services.grpc.pb.h"
#include "testing/free_port.h"

namespace bench {
namespace {

namespace dm = diagnostic_messages::V0;
namespace ds = diagnostic_services::V0;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRoutine = 0x0334;

class EchoService final : public ds::DiagnosticService::Service {
  grpc::Status RegisterRoutinesStream(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<dm::RoutinesPlatformToIotMsg, dm::RoutinesIotToPlatformMsg>* stream) override {
    dm::RoutinesIotToPlatformMsg in;
    while (stream->Read(&in)) {
      dm::RoutinesPlatformToIotMsg out;
      out.mutable_start_routine_req()->set_rid(kRoutine);
      out.mutable_start_routine_req()->set_payload("\x01");
      stream->Write(out);
    }
    return grpc::Status::OK;
  }
};

}  // namespace

Stats summarise(std::vector<double> micros, Clock::duration total) {
  std::sort(micros.begin(), micros.end());
  const auto last = static_cast<double>(micros.size() - 1);
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * last)]; };
  return {static_cast<double>(micros.size()) / std::chrono::duration<double>(total).count(), at(0.50), at(0.99)};
}

Stats benchPingPong(int requests) {
  const std::string endpoint = edge_testing::freeLoopbackEndpoint();
  EchoService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(endpoint, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();

  auto stub = ds::DiagnosticService::NewStub(grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  auto stream = stub->RegisterRoutinesStream(&context);
  dm::RoutinesIotToPlatformMsg ping;
  ping.mutable_start_routine_resp()->set_rid(kRoutine);
  ping.mutable_start_routine_resp()->set_result(dm::StartRoutineResp::SUCCESS);
  dm::RoutinesPlatformToIotMsg pong;
  for (int i = 0; i < requests / 10; ++i) {
    stream->Write(ping);
    stream->Read(&pong);
  }
  std::vector<double> micros;
  micros.reserve(requests);
  const auto begin = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    stream->Write(ping);
    stream->Read(&pong);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const auto total = Clock::now() - begin;
  stream->WritesDone();
  stream->Finish();
  server->Shutdown();
  return summarise(std::move(micros), total);
}

}  // namespace bench
