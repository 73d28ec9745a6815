// Writes finished log lines to one file descriptor off the callers' threads:
// callers queue lines, one writer thread writes them in batches. Lines of one
// thread keep their order; a line waits in the queue at most kMaxDelay; urgent
// lines (errors) are written at once together with everything queued before
// them; a full queue makes callers wait; what is queued is written at exit,
// and lines that come after the writer has stopped (or in a child after fork)
// are written directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace ara::log {

class LineWriter {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
  static constexpr std::chrono::milliseconds kMaxDelay{20};

  explicit LineWriter(int fd) : fd_(fd) {}
  // Never destroyed while the process runs (see Stop).
  ~LineWriter() = default;
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues a line, or writes it with all queued before it when urgent.
  void Write(std::string line, bool urgent);
  // Writes what is queued and ends the writer thread; later lines are
  // written directly. Run at exit.
  void Stop();
  // In a child after fork the writer thread is gone and its locks may be
  // held by threads that are gone too: write directly, queue nothing.
  void Forked() { forked_.store(true, std::memory_order_relaxed); }

 private:
  void Run();
  void StartLocked();
  // Takes the queue and writes it with `extra` after it; called with
  // writeMu_ held and mu_ released.
  void Drain(const std::string& extra);

  const int fd_;
  // Held while a batch is written, so that batches reach the file in the
  // order they were taken. Lock order: writeMu_ before mu_.
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable work_;                   // the writer waits for lines
  std::condition_variable room_;                   // callers wait for room
  std::string queue_;                              // guarded by mu_
  bool started_ = false;                           // guarded by mu_
  bool stopped_ = false;                           // guarded by mu_
  std::thread thread_;
  std::atomic<bool> forked_{false};
};

}  // namespace ara::log
