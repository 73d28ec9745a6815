/*
 * One hidden instance keeps the callback and the ids of the threads running it. run copies the
 * callback under the lock and calls it unlocked, and set blocks until every running call belongs
 * to the calling thread.
 */
#include "startkeeper/shared/exit_callback.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class ExitCallback {
 public:
  void set(std::function<void()> callback) {
    std::unique_lock lock(m_);
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] { return std::all_of(running_.begin(), running_.end(), [&](auto id) { return id == self; }); });
    callback_ = std::move(callback);
  }

  bool run() {
    std::function<void()> callback;
    {
      std::lock_guard lock(m_);
      if (!callback_) return false;
      callback = callback_;
      running_.push_back(std::this_thread::get_id());
    }
    // Done's destructor removes the thread's entry and wakes set even when the callback throws.
    struct Done {
      ExitCallback& owner;
      ~Done() { owner.finished(); }
    } done{*this};
    callback();
    return true;
  }

 private:
  void finished() {
    {
      std::lock_guard lock(m_);
      // Erases only the first entry for this thread, so nested runs on one thread each remove
      // their own.
      running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
    }
    idle_.notify_all();
  }

  std::mutex m_;
  std::condition_variable idle_;
  std::function<void()> callback_;  // guarded by m_
  std::vector<std::thread::id> running_;  // guarded by m_
};

ExitCallback& exitCallback() {
  static ExitCallback callback;
  return callback;
}

}  // namespace

void setExitCallback(std::function<void()> callback) { exitCallback().set(std::move(callback)); }

bool runExitCallback() { return exitCallback().run(); }
