/*
 * Test helpers that run a program as a child process, with a chosen environment and an output
 * file, and poll files for text. ChildProcess forks and execs in its constructor. waitForExit
 * polls the child without blocking and records its status. The destructor kills and reaps the
 * child only when no status was recorded, so a child already reaped is not signalled again.
 */
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace routinegate::testing {

// A program started for a test, killed when the test ends, however it ends.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& outputFile) {
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : environment) {
      envStrings.push_back(key + "=" + value);
    }
    // Keep what the sanitizers and the library loader need.
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
      // A variable the caller gives wins over the inherited value of the same name.
      if (const char* value = std::getenv(keep); value && !environment.count(keep)) {
        envStrings.push_back(std::string(keep) + "=" + value);
      }
    }
    // argv and envp hold pointers into program, arguments and envStrings, which stay alive through
    // the fork.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // In the child, stderr follows stdout into the output file only when that file opened. The
      // child exits with 127 when execve fails.
      FILE* out = std::freopen(outputFile.c_str(), "w", stdout);
      if (out) ::dup2(::fileno(stdout), STDERR_FILENO);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~ChildProcess() {
    // pid_ stays -1 when fork failed, so no process is killed then.
    if (pid_ > 0 && !exitStatus_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit code, or nothing when the program has not ended in time (or ended by a signal: -signal).
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!exitStatus_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A normal exit gives its code, a signal gives its negated number: SIGKILL gives -9.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the file holds the text.
inline bool waitForText(const std::string& path, const std::string& text,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The whole file is read again on each try, so text written in several pieces is found. A file
    // that does not exist yet reads as empty and is polled again.
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace routinegate::testing
