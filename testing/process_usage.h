// What a running process uses, read from /proc: for benchmarks that set a
// program beside its peer, and for tests that see it return to idle.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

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

// The live threads of the process that carry this name (as /proc shows it,
// at most 15 characters): a program's own threads counted apart from those
// that its libraries start and end when they choose. 0 when the process is
// gone.
std::size_t threadsNamed(pid_t pid, const std::string& name);

// The process's open sockets and pipes, and what each open descriptor refers
// to in `targets` (for failure messages). Event and timer descriptors are
// left out: libraries such as gRPC open and close them when they choose,
// also in an idle process. 0 when the process is gone.
std::size_t socketAndPipeDescriptors(pid_t pid, std::string* targets = nullptr);

}  // namespace edge_testing
