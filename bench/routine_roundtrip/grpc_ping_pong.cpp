/*
 * Times round trips against an in-process synchronous gRPC echo server on one routines stream, and
 * turns the timings into figures. The constructor starts the server on a free loopback endpoint,
 * connects a stub and opens the stream, which stays open for every round. Each round then writes
 * one message and blocks until the server's answer arrives. The destructor closes the client's
 * writes, which ends the server's read loop, before finishing the stream and shutting the server
 * down. summarise and median reduce timings to per-round and across-round figures.
 */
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

// One routine id is carried by both the ping and the pong.
constexpr std::uint64_t kRoutine = 0x0334;

class EchoService final : public ds::DiagnosticService::Service {
  // Answers each message read with exactly one start request. Read returns false once the client
  // calls WritesDone, and the handler then returns OK.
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

// Sorts the timings and picks percentiles by truncated index q * (n - 1). For n = 1000, last is
// 999, so p50 is index 499 and p99 is index 989. The rate is the count over the whole span, timing
// overhead included. Empty input gives all zeros, so the sort and index are never reached.
Stats summarise(std::vector<double> micros, Clock::duration total) {
  if (micros.empty()) return {0, 0, 0};
  std::sort(micros.begin(), micros.end());
  const auto last = static_cast<double>(micros.size() - 1);
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * last)]; };
  return {static_cast<double>(micros.size()) / std::chrono::duration<double>(total).count(), at(0.50), at(0.99)};
}

// An even count averages the two middle values, so {1, 2, 3, 4} gives 2.5. Empty input gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Members are destroyed in reverse order, so the stream goes before the context it was opened
// with, and the server before the service it dispatches to.
struct GrpcPingPong::State {
  EchoService service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<ds::DiagnosticService::Stub> stub;
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReaderWriter<dm::RoutinesIotToPlatformMsg, dm::RoutinesPlatformToIotMsg>> stream;
};

GrpcPingPong::GrpcPingPong() : state_(std::make_unique<State>()) {
  const std::string endpoint = edge_testing::freeLoopbackEndpoint();
  grpc::ServerBuilder builder;
  builder.AddListeningPort(endpoint, grpc::InsecureServerCredentials());
  builder.RegisterService(&state_->service);
  state_->server = builder.BuildAndStart();
  state_->stub = ds::DiagnosticService::NewStub(grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()));
  // The stream is opened once here and reused by every round.
  state_->stream = state_->stub->RegisterRoutinesStream(&state_->context);
}

// WritesDone must come first: until then the server's Read keeps blocking, so Finish would wait
// forever for its status.
GrpcPingPong::~GrpcPingPong() {
  state_->stream->WritesDone();
  state_->stream->Finish();
  state_->server->Shutdown();
}

// Each iteration is one Write followed by a blocking Read, so at most one message is in flight.
// The timed span covers both.
Stats GrpcPingPong::round(int requests) {
  dm::RoutinesIotToPlatformMsg ping;
  ping.mutable_start_routine_resp()->set_rid(kRoutine);
  ping.mutable_start_routine_resp()->set_result(dm::StartRoutineResp::SUCCESS);
  dm::RoutinesPlatformToIotMsg pong;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(requests));
  const auto begin = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    state_->stream->Write(ping);
    state_->stream->Read(&pong);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return summarise(std::move(micros), Clock::now() - begin);
}

// The warm-up runs requests / 10 with integer division, so 1000 gives 100 and any count under 10
// gives none. Its figures are discarded.
Stats benchPingPong(int requests) {
  GrpcPingPong pingPong;
  pingPong.round(requests / 10);
  return pingPong.round(requests);
}

}  // namespace bench
