// What a running process uses, read from /proc: for benchmarks that set a
// program beside its peer.
#pragma once

#include <sys/types.h>

namespace edge_testing {

struct ProcessUsage {
  long residentKb = 0;    // VmRSS
  double cpuSeconds = 0;  // user + system of all its threads, also ended ones; in clock ticks (10 ms)
  // Time on a CPU of its live threads, to the nanosecond: fine enough for a
  // process that is idle, but a thread that ends takes its time with it.
  double liveThreadCpuSeconds = 0;
};

// Zeros when the process is gone.
ProcessUsage processUsage(pid_t pid);

}  // namespace edge_testing
