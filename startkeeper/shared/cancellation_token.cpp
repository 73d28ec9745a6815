/*
 * Each token owns a condition variable that it registers with its source for its whole lifetime;
 * every wait runs on the source's mutex.
 */
#include "startkeeper/shared/cancellation_token.h"

#include <utility>

#include "startkeeper/shared/sk_log.h"

CancellationToken::CancellationToken(std::shared_ptr<CancellationTokenSource> source)
    : source_(std::move(source)), cond_(std::make_shared<std::condition_variable_any>()) {
  source_->add(cond_);
}

CancellationToken::~CancellationToken() { source_->remove(cond_); }

void CancellationToken::WaitForCancellation() {
  // A maximum deadline and no stop condition leave cancellation as the only way out.
  source_->wait(*cond_, std::chrono::steady_clock::time_point::max(), {});
  SK_LOG(debug, "Cancellation requested, wait is over.");
}

bool CancellationToken::WaitForCancellationFor(std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  return source_->wait(*cond_, std::chrono::steady_clock::now() + limit, stop);
}

void CancellationToken::Wake() { source_->wake(*cond_); }
