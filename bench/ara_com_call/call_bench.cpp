// Times RequestResults calls of a routine service that answers at once:
// through the runtime in this process, and through its unix socket as the
// simulated diagnostic manager makes them; beside them the peer, a plain
// unix-socket ping-pong of the same frames with an echo thread. Prints p50
// and p99 of each and the ratios to the ping-pong.
//   bench_ara_com_call [calls]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/diag_codec.h"
#include "ara/com/internal/runtime.h"
#include "ara/com/remote/client.h"
#include "ara/com/remote/protocol.h"
#include "ara/com/remote/server.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "wim/services/diag/routine_services.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace r334 = wim::services::diag::r_0334;
using Routine = r334::RoutineService_ContainerUpdateRoutine;

// Skeleton for instance "334" whose methods all return futures that are already satisfied, so the
// timed calls measure dispatch and transport rather than routine work.
class AnsweringRoutine : public r334::skeleton::RoutineService_ContainerUpdateRoutineSkeleton {
 public:
  AnsweringRoutine()
      : RoutineService_ContainerUpdateRoutineSkeleton(ara::com::InstanceIdentifier("334"),
                                                      ara::com::MethodCallProcessingMode::kEvent) {}
  // Withdraws the offer when the routine dies; in main the diagnostic managers and the client are
  // declared after it and are destroyed first.
  ~AnsweringRoutine() override { StopOfferService(); }
  ara::com::Future<void> Cancel(const MetaInfo&) override { return Done(); }
  ara::com::Future<Routine::RequestResults::Output> RequestResults(const MetaInfo&) override {
    ara::com::Promise<Routine::RequestResults::Output> p;
    // 0x24 is the value both timed lambdas in main compare against; any other answer sets the exit
    // status to 1.
    p.set_value({0x24});
    return p.get_future();
  }
  ara::com::Future<void> Start(const MetaInfo&, std::uint8_t) override { return Done(); }
  ara::com::Future<void> Stop(const MetaInfo&) override { return Done(); }

 private:
  static ara::com::Future<void> Done() {
    ara::com::Promise<void> p;
    p.set_value();
    return p.get_future();
  }
};

struct Percentiles {
  double p50;
  double p99;
};

// Microseconds per call over calls rounds, after a short warm-up.
Percentiles Time(int calls, const std::function<void()>& call) {
  // Untimed warm-up of calls/10 rounds, e.g. 500 for the default 5000; the minimum of 10 calls in
  // main keeps this at least one round.
  for (int i = 0; i < calls / 10; ++i) call();
  std::vector<double> us;
  us.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  // The samples are sorted, so p50 is the middle element and p99 is index size*99/100, e.g. 4950
  // of 5000; with 10 calls it is index 9, the slowest sample.
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void Print(const char* name, Percentiles p, Percentiles peer) {
  // The peer row is divided by itself, so its ratios always print 1.00.
  std::printf("%-34s p50 %8.1f us  p99 %8.1f us  ratio to ping-pong p50 %5.2f p99 %5.2f\n", name, p.p50, p.p99,
              p.p50 / peer.p50, p.p99 / peer.p99);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, which the next line raises to 10.
  int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (calls < 10) calls = 10;

  // The peer: the same request and reply frames echoed over a socket pair.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  // Echoes each frame back on the other end until ReadFrame returns nothing or a write fails.
  std::thread echo([fd = pair[1]] {
    while (auto frame = ara::com::remote::ReadFrame(fd)) {
      if (!ara::com::remote::WriteFrame(fd, *frame)) break;
    }
  });
  // The same request a RequestResults call carries: call id 1, service name with instance "334",
  // and empty encoded meta. It is encoded once, outside the timed loop.
  ara::com::remote::CallMessage request{1, {std::string(Routine::kServiceName), "334"}, Routine::kRequestResults,
                                        ara::com::internal::diag::EncodeMeta({})};
  auto body = ara::com::remote::Encode(request);
  Percentiles peer = Time(calls, [&] {
    // Neither result is checked; only the round trip time counts.
    ara::com::remote::WriteFrame(pair[0], body);
    ara::com::remote::ReadFrame(pair[0]);
  });
  ::shutdown(pair[0], SHUT_RDWR);
  echo.join();
  ::close(pair[0]);
  ::close(pair[1]);

  const edge_testing::TempDir folder("aracom-bench");
  const std::string dir = folder.path().string();
  int status = 0;
  {
    auto& runtime = ara::com::internal::Runtime::Get();
    // The server listens on a socket in the temporary folder and forwards to this process's
    // runtime, which the routine is offered on next.
    ara::com::remote::Server server(dir + "/com.sock", runtime);
    AnsweringRoutine routine;
    routine.OfferService();
    ara::com::testing::DiagnosticManager local(runtime);
    ara::com::remote::Client client(dir + "/com.sock");
    ara::com::testing::DiagnosticManager remote(client);

    // 0x0334 selects the routine. A wrong answer only sets status, so both timings still complete
    // and print.
    Percentiles inProcess = Time(calls, [&] {
      if (local.RequestResults(0x0334).get() != 0x24) status = 1;
    });
    Percentiles overSocket = Time(calls, [&] {
      if (remote.RequestResults(0x0334).get() != 0x24) status = 1;
    });
    std::printf("%d calls each\n", calls);
    Print("unix-socket ping-pong (peer)", peer, peer);
    Print("ara::com call in process", inProcess, peer);
    Print("ara::com call through its socket", overSocket, peer);
  }
  return status;
}
