// QoS 1 publications with their PUBACKs: the SDK's MosquittoClient against
// the unchanged system libmosquitto driven directly, on the same broker in
// the same run. Prints both rates and their ratio (SDK / raw; target >= 0.9).
//   bench_mqtt_client [count] [payload bytes] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/mqtt_client/alternating_rounds.h"
#include "bench/mqtt_client/publish_rate.h"
#include "sim/broker/test_broker.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int payloadSize = argc > 2 ? std::atoi(argv[2]) : 256;
  // Five rounds scatter the ratio by a fifth on a busy machine.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
  auto broker = sim::TestBroker::start();
  if (!broker) {
    std::fprintf(stderr, "bench: the broker did not start\n");
    return 1;
  }
  const auto medians = bench::alternatingRounds(
      rounds, [&] { return rawPublishRate(broker->host().c_str(), broker->port(), count, payloadSize); },
      [&] { return sdkPublishRate(broker->host().c_str(), broker->port(), count, payloadSize); });
  if (!medians) return 1;
  const double r = medians->a, s = medians->b;
  std::printf("QoS 1 publish + PUBACK, %d x %d bytes, median of %d rounds\n", count, payloadSize, rounds);
  std::printf("  MosquittoClient (changed lib): %10.0f msg/s\n", s);
  std::printf("  raw libmosquitto (system):     %10.0f msg/s\n", r);
  std::printf("  ratio sdk/raw: %.3f (target >= 0.9)\n", s / r);
  return 0;
}
