/*
 * Starts a program in a forked child with a chosen environment and with its output sent to a file,
 * and later reaps or kills it. The constructor builds argv and envp before fork, so the child only
 * opens, duplicates and execs. waitForExit polls waitpid without blocking and caches the status.
 * signal and the destructor check that cache, so a pid that has already been reaped is never
 * signalled or waited on again. readFile and waitForText poll a file the same way through
 * eventually.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/eventually.h"

namespace edge_testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& outputFile) {
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
  // Each of these is copied from the test's own environment only when it is set there and not
  // given in environment, so a value passed in always wins.
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* value = std::getenv(keep); value && !environment.count(keep)) {
      envStrings.push_back(std::string(keep) + "=" + value);
    }
  }
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers point into argStrings and envStrings, which must stay alive and unchanged until
  // execve in the child.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("ChildProcess - fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // When the file cannot be opened, the child keeps the test's own standard output and error.
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // A child already reaped by waitForExit is left alone; any other is killed and reaped, so it
  // never outlives the object.
  if (pid_ > 0 && !exitStatus_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::signal(int number) const {
  if (pid_ > 0 && !exitStatus_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  eventually(
      [this] {
        if (exitStatus_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // A normal exit gives its code, and death by a signal gives the negated signal number:
        // SIGKILL (9) yields -9.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return true;
      },
      limit);
  // Still empty when the limit passed and the child had not ended.
  return exitStatus_;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
  return eventually([&] { return readFile(path).find(text) != std::string::npos; }, limit);
}

}  // namespace edge_testing
