// The process-wide cancellation of startkeeper: a signal or the health
// client's shutdown cancels it, KON clears it again.
//
// Every waiting token waits on its own condition variable with the source's
// mutex, and Cancel notifies them under that mutex: a waiter that has just
// found the flag clear is already waiting when the notification comes, and no
// two locks are ever taken in opposite orders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

class CancellationToken;

class CancellationTokenSource : public std::enable_shared_from_this<CancellationTokenSource> {
 public:
  // Held by shared pointers only: tokens keep their source.
  static std::shared_ptr<CancellationTokenSource> create();

  void Cancel();
  // Clears the flag and wakes nobody.
  void reset();
  bool isCancelled() const;
  // The number of live tokens (for tests).
  std::size_t tokenCount() const;
  std::shared_ptr<CancellationToken> GetToken();

 private:
  friend class CancellationToken;
  using CondPtr = std::shared_ptr<std::condition_variable_any>;

  CancellationTokenSource() = default;

  void add(const CondPtr& cond);
  void remove(const CondPtr& cond);
  // Waits until cancelled, woken or timed out; true when it ended because
  // of cancellation or because `stop` held.
  bool wait(std::condition_variable_any& cond, std::chrono::steady_clock::time_point until,
            const std::function<bool()>& stop);
  void wake(std::condition_variable_any& cond);

  mutable std::mutex m_;
  bool cancelled_ = false;  // guarded by m_
  std::set<CondPtr> waiting_;  // guarded by m_
};
