// Collects events from another thread and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace testsupport {

// A list of events shared between threads: producers push, and a test blocks in waitFor or
// waitForCount until the list meets a condition. One mutex guards the list and one condition
// variable wakes the waiters.
template <typename Event>
class EventLog {
 public:
  void push(Event event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    // notify_all is used because several waiters may be checking different conditions.
    changed_.notify_all();
  }

  // True once an event satisfies the predicate (within the timeout).
  bool waitFor(const std::function<bool(const Event&)>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate rescans every stored event, not only new ones, so an event pushed before the
    // wait began also counts.
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (predicate(e)) return true;
      }
      return false;
    });
  }

  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<Event> snapshot() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace testsupport
