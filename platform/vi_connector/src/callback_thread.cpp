/*
 * Runs a connector's callbacks on a single dedicated thread. post queues each task under the mutex
 * with a due time, a sequence number and an optional hold tag. loop repeatedly picks the earliest
 * unheld task, sleeps until it is due, and runs it with the lock released. release clears a hold
 * tag. requestStop drops every queued task and refuses new ones, and stop also joins the thread.
 */
#include "platform/vi_connector/src/callback_thread.h"

#include <algorithm>

namespace vi_connector {

// thread_ is the last member, so the mutex, condition variable and queue already exist when loop
// starts.
CallbackThread::CallbackThread() : thread_([this] { loop(); }) {}

CallbackThread::~CallbackThread() { stop(); }

void CallbackThread::post(Clock::time_point due, std::function<void()> task, std::string holdTag) {
  {
    std::lock_guard lock(m_);
    // A task posted after a stop request is dropped without notice.
    if (stopping_) return;
    tasks_.push_back(Task{due, nextSeq_++, std::move(holdTag), std::move(task)});
  }
  cv_.notify_all();
}

void CallbackThread::release(const std::string& holdTag) {
  {
    std::lock_guard lock(m_);
    for (auto& task : tasks_) {
      if (task.holdTag == holdTag) task.holdTag.clear();
    }
  }
  cv_.notify_all();
}

void CallbackThread::requestStop() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    tasks_.clear();
  }
  cv_.notify_all();
}

void CallbackThread::stop() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

void CallbackThread::loop() {
  std::unique_lock lock(m_);
  while (!stopping_) {
    auto next = tasks_.end();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (!it->holdTag.empty()) continue;
      // Among tasks due at the same time, the lower sequence number wins, which keeps posting
      // order.
      if (next == tasks_.end() || it->due < next->due || (it->due == next->due && it->seq < next->seq)) next = it;
    }
    if (next == tasks_.end()) {
      cv_.wait(lock);
      continue;
    }
    if (next->due > Clock::now()) {
      // A copy: a post while this waits may move the tasks.
      const Clock::time_point due = next->due;
      cv_.wait_until(lock, due);
      continue;
    }
    auto run = std::move(next->run);
    tasks_.erase(next);
    // The lock is released so a running task can call post or release without deadlocking.
    lock.unlock();
    run();
    lock.lock();
  }
}

}  // namespace vi_connector
