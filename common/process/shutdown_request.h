// The one request of a process to shut down, made by its first shutdown
// signal. What a signal writes, and what a signal after the first does, are
// the program's own: it hands them in.
#pragma once

#include <functional>
#include <future>
#include <string>

namespace edge_process {

class ShutdownRequest {
 public:
  struct Handling {
    // Every signal, before the request is made (typically its log line).
    std::function<void(int signalNumber)> announce;
    // A signal after the first, with the reason the request could not be
    // made again (a warning, or ending the process at once).
    std::function<void(int signalNumber, const std::string& reason)> repeated;
  };

  explicit ShutdownRequest(Handling handling) : handling_(std::move(handling)) {}

  // Any thread, typically a SignalWaiter's.
  void onSignal(int signalNumber);
  // The future that the main thread waits on; may be taken once.
  std::future<void> future() { return shutdownPromise_.get_future(); }

 private:
  const Handling handling_;
  std::promise<void> shutdownPromise_;
};

}  // namespace edge_process
