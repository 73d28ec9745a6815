// The one thread on which a connector delivers its callbacks: tasks run in
// order of their due time (then of posting), outside the lock. A task posted
// with a hold tag waits until that tag is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vi_connector {

class CallbackThread {
 public:
  using Clock = std::chrono::steady_clock;

  CallbackThread();
  // Stops as stop() does.
  ~CallbackThread();
  CallbackThread(const CallbackThread&) = delete;
  CallbackThread& operator=(const CallbackThread&) = delete;

  void post(Clock::time_point due, std::function<void()> task, std::string holdTag = {});
  void release(const std::string& holdTag);
  // Drops what is left and lets no further task start; a running task ends
  // on its own.
  void requestStop();
  // requestStop, then waits for a running task and joins the thread. Must not
  // be called from a task.
  void stop();

 private:
  struct Task {
    Clock::time_point due;
    std::uint64_t seq;
    std::string holdTag;
    std::function<void()> run;
  };

  void loop();

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Task> tasks_;  // guarded by m_
  std::uint64_t nextSeq_ = 0;  // guarded by m_
  bool stopping_ = false;  // guarded by m_
  std::thread thread_;
};

}  // namespace vi_connector
