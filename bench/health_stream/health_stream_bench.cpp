// Heartbeat round trips: the simulated health connector sends a request and
// waits for its answer, first to a client built on the framework, then to a
// plain synchronous gRPC client, in alternating rounds (each on a fresh
// stream; which side goes first alternates). Prints the median round trip of
// each (the median over the rounds of each round's median) and their ratio;
// absolute times vary between machines.
#include <chrono>
#include <cstdio>
#include <vector>
#include <memory>
#include <thread>

#include "bench/routine_roundtrip/grpc_ping_pong.h"

#include <grpcpp/grpcpp.h>

#include "common/service_client/grpc_client_core/grpc_client.h"
#include "common/service_client/grpc_client_user/user_code_state_machine_base.h"
#include "health_services.grpc.pb.h"
#include "sim/health_connector/health_connector.h"

namespace {

using namespace std::chrono_literals;
using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;
using HealthServices::V1::HealthService;
using Clock = std::chrono::steady_clock;

// Per round, 50 untimed heartbeats and then 1000 timed ones; 7 rounds give each client seven
// per-round medians.
constexpr int kWarmUp = 50;
constexpr int kHeartbeats = 1000;  // per round
constexpr int kRounds = 7;

// The answer carries the request's unique_request_id back, so each reply matches its heartbeat.
ClientHealthMessage answerTo(const PlatformHealthMessage& request) {
  ClientHealthMessage answer;
  answer.mutable_check_heartbeat_resp()->set_client_name("vexa_bench");
  answer.mutable_check_heartbeat_resp()->set_unique_request_id(request.check_heartbeat_req().unique_request_id());
  return answer;
}

// The first message on every stream, sent before any heartbeat.
ClientHealthMessage registration() {
  ClientHealthMessage m;
  m.mutable_registration_req()->set_client_name("vexa_bench");
  return m;
}

// Bidirectional state machine: initialize opens the stream and writes the registration, and each
// resume reads one message and writes its answer.
class FrameworkClient
    : public grpc_client_user::UserCodeStateMachineBase<HealthService, ClientHealthMessage, PlatformHealthMessage,
                                                        double, std::milli> {
 public:
  FrameworkClient(grpc_client_core::IGrpcClient& client, const grpc_client_core::ClientConfig& config)
      : UserCodeStateMachineBase(grpc_client_user::BidirectionalStreaming, client, "bench", 0, config) {}
  ~FrameworkClient() override { cancelAndWait(); }

  bool initialize() override {
    call([](HealthService::Stub& stub, grpc::ClientContext* context, grpc::CompletionQueue* queue) {
      return stub.PrepareAsyncRegisterForHealthMessagesStream(context, queue);
    });
    request() = registration();
    return writeMessage();
  }
  bool resume(bool&) override {
    bool received = false;
    const bool alive = readMessage(received);
    // When nothing was read, readMessage's result tells whether the stream is still alive.
    if (!received) return alive;
    request() = answerTo(response());
    return writeMessage();
  }
};

// Median round trip in microseconds on the newest stream of the connector.
double measure(sim::HealthConnector& connector, std::size_t stream) {
  // The registration counts as message 1; the result of this first wait is not checked.
  connector.waitForMessages(stream, 1, 10s);
  std::size_t expected = 1;
  std::vector<double> micros;
  micros.reserve(kHeartbeats);
  for (int i = 0; i < kWarmUp + kHeartbeats; ++i) {
    const auto start = Clock::now();
    connector.sendHeartbeat("vexa_bench", static_cast<std::uint64_t>(i + 1));
    // Heartbeat i waits for i+2 messages in all, e.g. 2 for the first one: the registration plus
    // its answer.
    if (!connector.waitForMessages(stream, ++expected, 10s)) {
      std::fprintf(stderr, "no answer to heartbeat %d\n", i + 1);
      // -1 marks a failed round; main turns it into exit status 1.
      return -1;
    }
    // Only the 1000 rounds after warm-up are recorded.
    if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return bench::median(std::move(micros));
}

double framework(sim::HealthConnector& connector) {
  // The stream count taken before connecting is the index the new stream gets, which measure waits
  // on.
  const std::size_t stream = connector.streamCount();
  grpc_client_core::ClientConfig config;  // routinegate's values
  auto client = grpc_client_core::makeGrpcClient(connector.address(), config, [](auto, const auto&) {});
  FrameworkClient machine(*client, config);
  // Starts the machine; it registers on its own, and measure waits for that message.
  machine.schedule();
  return measure(connector, stream);
}

double plain(sim::HealthConnector& connector) {
  const std::size_t index = connector.streamCount();
  auto stub = HealthService::NewStub(grpc::CreateChannel(connector.address(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  auto stream = stub->RegisterForHealthMessagesStream(&context);
  stream->Write(registration());
  // Replies to each heartbeat until Read fails when the connector ends the stream.
  std::thread answerer([&stream] {
    PlatformHealthMessage request;
    while (stream->Read(&request)) stream->Write(answerTo(request));
  });
  const double result = measure(connector, index);
  // Closes the client's writes, then ends the stream on the connector side so the answerer's Read
  // returns false. Finish is called only after the join, once no thread is reading.
  stream->WritesDone();
  connector.endStream();
  answerer.join();
  stream->Finish();
  return result;
}

}  // namespace

int main() {
  sim::HealthConnector connector;
  if (!connector.start("127.0.0.1:0")) return 1;
  std::vector<double> frameworkRounds, plainRounds;
  const auto runFramework = [&] {
    frameworkRounds.push_back(framework(connector));
    // Waits up to 5 s for the framework client's stream to end before the next client connects;
    // the plain client already ends and finishes its stream inside plain().
    connector.waitForEnd(connector.streamCount() - 1, 5s);
  };
  const auto runPlain = [&] { plainRounds.push_back(plain(connector)); };
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds run the framework client first, so over 7 rounds it goes first 4 times and the
    // plain client 3 times.
    if (round % 2 == 0) {
      runFramework();
      runPlain();
    } else {
      runPlain();
      runFramework();
    }
  }
  for (const double r : frameworkRounds) if (r < 0) return 1;
  for (const double r : plainRounds) if (r < 0) return 1;
  // Median of the seven per-round medians, index 3 after sorting.
  const double viaFramework = bench::median(frameworkRounds);
  const double viaPlain = bench::median(plainRounds);
  std::printf("heartbeat round trip, median of %d rounds of %d\n", kRounds, kHeartbeats);
  std::printf("  client framework:   %8.1f us\n", viaFramework);
  std::printf("  plain gRPC client:  %8.1f us\n", viaPlain);
  if (viaFramework > 0 && viaPlain > 0) std::printf("  ratio framework/plain: %.2f\n", viaFramework / viaPlain);
  return 0;
}
