// Takes a process's shutdown signals (SIGINT and SIGTERM) on one thread of
// its own instead of in a signal handler, so that the work done for a signal
// may lock and log freely.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace edge_process {

class SignalWaiter {
 public:
  // Blocks both signals for the calling thread and every thread it starts
  // later; call it first in main, before any thread exists, or a thread
  // started earlier may take a signal in the default way and end the process.
  static void blockShutdownSignals();

  // Calls onSignal with the signal number, on the waiter's thread (named
  // threadName, at most 15 bytes kept), for every SIGINT or SIGTERM until the
  // waiter is destroyed.
  SignalWaiter(std::function<void(int)> onSignal, const std::string& threadName);
  // Stops the waiter's thread and joins it.
  ~SignalWaiter();

  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

 private:
  void wait(const std::string& threadName);

  std::function<void(int)> onSignal_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace edge_process
