// Shared by the routine benchmarks: latency statistics and the peer they are
// measured against, a plain gRPC bidirectional ping-pong on the routines
// stream with messages of a routine request's size.
#pragma once

#include <chrono>
#include <vector>

namespace bench {

struct Stats {
  double perSecond;
  double p50us;
  double p99us;
};

// Statistics of round-trip times in microseconds taken over `total`.
Stats summarise(std::vector<double> micros, std::chrono::steady_clock::duration total);

// `requests` timed round trips (after a tenth as many untimed) against a
// synchronous gRPC server in this process that answers every message at once.
Stats benchPingPong(int requests);

}  // namespace bench
