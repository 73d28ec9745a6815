// Time on a CPU and wake-ups of each live thread of a process, from
// /proc/<pid>/task/*/schedstat: which threads of an idle program wake, and
// how often.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

struct Thread_usage {
  pid_t tid = 0;
  std::string name;
  double cpu_seconds = 0;
  unsigned long long runs = 0;  // times the thread was put on a CPU
};

std::vector<Thread_usage> thread_usage(pid_t pid);

// One line per thread alive at both readings: CPU in % of one core and runs
// per second over the interval.
void print_thread_usage(const std::vector<Thread_usage>& before, const std::vector<Thread_usage>& after,
                        double seconds);

}  // namespace bench
