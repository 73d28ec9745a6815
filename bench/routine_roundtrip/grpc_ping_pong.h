// Shared by the routine benchmarks: latency statistics and the peer they are
// measured against, a plain gRPC bidirectional ping-pong on the routines
// stream with messages of a routine request's size.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace bench {

struct Stats {
  double perSecond;
  double p50us;
  double p99us;
};

// Statistics of round-trip times in microseconds taken over `total`.
Stats summarise(std::vector<double> micros, std::chrono::steady_clock::duration total);

// The median of some values (of per-round figures, say).
double median(std::vector<double> values);

// A synchronous gRPC server in this process that answers every message on
// the routines stream at once, and one open stream to it. Kept open between
// rounds so that rounds can be interleaved with those of other paths.
class GrpcPingPong {
 public:
  GrpcPingPong();
  ~GrpcPingPong();
  GrpcPingPong(const GrpcPingPong&) = delete;
  GrpcPingPong& operator=(const GrpcPingPong&) = delete;

  // `requests` timed round trips.
  Stats round(int requests);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `requests` timed round trips (after a tenth as many untimed) on a fresh
// GrpcPingPong.
Stats benchPingPong(int requests);

}  // namespace bench
