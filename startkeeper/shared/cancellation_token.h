// A waiter on a CancellationTokenSource; made by GetToken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>

#include "startkeeper/shared/cancellation_token_source.h"

class CancellationToken {
 public:
  explicit CancellationToken(std::shared_ptr<CancellationTokenSource> source);
  ~CancellationToken();
  CancellationToken(const CancellationToken&) = delete;
  CancellationToken& operator=(const CancellationToken&) = delete;

  // Blocks until the source is cancelled; returns at once when it already is.
  void WaitForCancellation();

  // Waits at most `limit`; ends early when the source is cancelled, or when
  // `stop` holds after a Wake. True when it ended early.
  bool WaitForCancellationFor(std::chrono::milliseconds limit, const std::function<bool()>& stop = {});
  // Makes a waiter look at its `stop` condition again.
  void Wake();

 private:
  std::shared_ptr<CancellationTokenSource> source_;
  std::shared_ptr<std::condition_variable_any> cond_;
};
