// A program started by a test, killed when the test ends, however it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace edge_testing {

class ChildProcess {
 public:
  // Starts the program with exactly the given environment, plus what the
  // sanitizers and the library loader need from the test's own. Standard
  // output and error go to outputFile.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& outputFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;

  // The exit code (-signal when a signal ended it), or nothing when the
  // program has not ended within the limit.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// Waits until the file holds the text.
bool waitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace edge_testing
