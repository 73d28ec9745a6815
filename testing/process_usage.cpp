/*
 * Reads a process's memory, CPU time, thread names and open descriptors from its /proc entries.
 * Each read goes through readFile or through a directory iterator with an error code. A process
 * that has gone therefore yields empty text and empty listings, and the results stay zero.
 */
#include "testing/process_usage.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "testing/child_process.h"

namespace edge_testing {

ProcessUsage processUsage(pid_t pid) {
  ProcessUsage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream status(readFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    // For a line such as "VmRSS:   1234 kB", atol skips the blanks after the colon and stops at
    // the unit, giving 1234.
    if (line.rfind("VmRSS:", 0) == 0) usage.residentKb = std::atol(line.c_str() + 6);
  }
  // The fields after the parenthesised name, which may itself hold blanks.
  const std::string stat = readFile(proc + "/stat");
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return usage;
  // Skipping ") " leaves the process state first, counted as field 3, so utime and stime are
  // fields 14 and 15.
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  // Ticks become seconds through the clock tick rate: 150 + 50 ticks at 100 per second give 2.0.
  usage.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  // The first field of a thread's schedstat is its time on a CPU in ns.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    usage.liveThreadCpuSeconds += std::strtod(readFile(task.path().string() + "/schedstat").c_str(), nullptr) / 1e9;
  }
  return usage;
}

std::size_t threadsNamed(pid_t pid, const std::string& name) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    // comm holds the name followed by a newline.
    if (readFile(task.path().string() + "/comm") == name + "\n") ++count;
  }
  return count;
}

std::size_t socketAndPipeDescriptors(pid_t pid, std::string* targets) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // Targets read like "socket:[inode]" or "pipe:[inode]". A link that cannot be read gives an
    // empty target, which is listed but not counted.
    if (target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0) ++count;
    if (targets != nullptr) *targets += entry.path().filename().string() + " -> " + target + "\n";
  }
  return count;
}

}  // namespace edge_testing
