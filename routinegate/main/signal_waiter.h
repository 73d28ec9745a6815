#pragma once

#include <functional>
#include <thread>

namespace routinegate {

// Takes SIGINT and SIGTERM on a thread of its own instead of in a signal
// handler, so that the work done for a signal may lock and log freely.
class SignalWaiter {
 public:
  // Blocks both signals for the calling thread and every thread it starts
  // later; call it before any thread exists.
  static void blockShutdownSignals();

  // Calls onSignal with the signal number, on the waiter's thread, for every
  // SIGINT or SIGTERM until the waiter is destroyed.
  explicit SignalWaiter(std::function<void(int)> onSignal);
  ~SignalWaiter();

  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

 private:
  void wait();

  std::function<void(int)> onSignal_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace routinegate
