// The threads that serve the clients. A thread whose worker has ended waits
// a while for the next client's worker instead of ending: starting a thread
// costs far more than waking one, and that cost would come before every
// CONNECT answer. A thread that waited in vain ends and is joined. The threads
// carry one name, by which they are told from the threads of the libraries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tunnel_gate {

class Worker_threads {
 public:
  static constexpr char thread_name[] = "tg-worker";

  explicit Worker_threads(std::chrono::milliseconds keep_waiting);
  // Ends the waiting threads and joins every thread: the jobs must have
  // returned.
  ~Worker_threads();
  Worker_threads(const Worker_threads&) = delete;
  Worker_threads& operator=(const Worker_threads&) = delete;

  // Runs the job on a waiting thread, or on a new one. The future is ready
  // once the job has returned, and its thread then already waits for the
  // next job. Throws std::system_error when no thread can be started.
  std::future<bool> run(std::function<bool()> job);
  // Joins the threads that ended after waiting in vain.
  void join_ended();

 private:
  struct Slot {
    std::function<bool()> job;    // guarded by m_mutex
    std::promise<bool> result;    // guarded by m_mutex
    bool waiting = false;         // guarded by m_mutex
    bool ended = false;           // guarded by m_mutex
    std::condition_variable wake;
    std::thread thread;  // set once when the slot is made, joined by the owner
  };

  void serve(Slot& slot);

  const std::chrono::milliseconds m_keep_waiting;
  std::mutex m_mutex;
  bool m_stopping = false;                    // guarded by m_mutex
  std::vector<std::unique_ptr<Slot>> m_slots;  // guarded by m_mutex
};

}  // namespace tunnel_gate
