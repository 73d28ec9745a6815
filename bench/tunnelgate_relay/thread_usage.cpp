/*
 * Samples per-thread scheduler figures of a process from /proc and prints the change between two
 * samples. Call thread_usage before and after an interval, then pass both samples and the
 * interval's length.
 */
#include "bench/tunnelgate_relay/thread_usage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "testing/child_process.h"

namespace bench {

std::vector<Thread_usage> thread_usage(pid_t pid) {
  std::vector<Thread_usage> threads;
  std::error_code error;
  // Because of the error code, a process that has already ended yields an empty list rather than
  // an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    Thread_usage thread;
    thread.tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
    thread.name = edge_testing::readFile(task.path().string() + "/comm");
    if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
    // Fields: time on a CPU (ns), time waiting to run (ns), times run.
    std::istringstream schedstat(edge_testing::readFile(task.path().string() + "/schedstat"));
    double on_cpu_ns = 0;
    double waiting_ns = 0;
    // The waiting time is read only to reach the third field and is not kept.
    schedstat >> on_cpu_ns >> waiting_ns >> thread.runs;
    thread.cpu_seconds = on_cpu_ns / 1e9;
    threads.push_back(thread);
  }
  return threads;
}

void print_thread_usage(const std::vector<Thread_usage>& before, const std::vector<Thread_usage>& after,
                        double seconds) {
  for (const Thread_usage& late : after) {
    for (const Thread_usage& early : before) {
      if (early.tid != late.tid) continue;
      // Threads are matched by id, and one present in only one sample is skipped. For example,
      // 0.01 s more CPU and 200 more runs over 2 s print 0.500% and 100.0/s.
      std::printf("    %-7d %-16s CPU %.3f%%  runs %.1f/s\n", static_cast<int>(late.tid), late.name.c_str(),
                  (late.cpu_seconds - early.cpu_seconds) / seconds * 100,
                  static_cast<double>(late.runs - early.runs) / seconds);
    }
  }
}

}  // namespace bench
