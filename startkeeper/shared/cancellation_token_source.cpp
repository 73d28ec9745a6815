/*
 * Tokens register and unregister their condition variables here, and every wait, wake and cancel
 * runs under the one mutex m_.
 */
#include "startkeeper/shared/cancellation_token_source.h"

#include "startkeeper/shared/cancellation_token.h"
#include "startkeeper/shared/sk_log.h"

std::shared_ptr<CancellationTokenSource> CancellationTokenSource::create() {
  // Uses new because the constructor is private to this class, where std::make_shared cannot reach
  // it.
  return std::shared_ptr<CancellationTokenSource>(new CancellationTokenSource());
}

void CancellationTokenSource::Cancel() {
  SK_LOG(debug, "Cancelling token source...");
  {
    std::lock_guard lock(m_);
    cancelled_ = true;
    for (const auto& cond : waiting_) cond->notify_all();
  }
  SK_LOG(debug, "Token source cancelled.");
}

void CancellationTokenSource::reset() {
  std::lock_guard lock(m_);
  cancelled_ = false;
}

bool CancellationTokenSource::isCancelled() const {
  std::lock_guard lock(m_);
  return cancelled_;
}

std::size_t CancellationTokenSource::tokenCount() const {
  std::lock_guard lock(m_);
  return waiting_.size();
}

std::shared_ptr<CancellationToken> CancellationTokenSource::GetToken() {
  // shared_from_this needs the source to be owned by a shared pointer already, which create
  // guarantees.
  return std::make_shared<CancellationToken>(shared_from_this());
}

void CancellationTokenSource::add(const CondPtr& cond) {
  std::lock_guard lock(m_);
  waiting_.insert(cond);
}

void CancellationTokenSource::remove(const CondPtr& cond) {
  std::lock_guard lock(m_);
  waiting_.erase(cond);
}

bool CancellationTokenSource::wait(std::condition_variable_any& cond, std::chrono::steady_clock::time_point until,
                                   const std::function<bool()>& stop) {
  std::unique_lock lock(m_);
  // wait_until checks the condition before sleeping and after each wake, and at the deadline
  // returns its last result. stop runs with m_ held, so it must not call back into this source.
  return cond.wait_until(lock, until, [&] { return cancelled_ || (stop && stop()); });
}

void CancellationTokenSource::wake(std::condition_variable_any& cond) {
  std::lock_guard lock(m_);
  cond.notify_all();
}
