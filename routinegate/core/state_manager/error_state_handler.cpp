/*
 * Keeps the active error codes in a vector in the order they were set, guarded by one mutex.
 * setError appends only codes not yet present, clearError removes the one matching entry, and
 * firstActiveError reads the front.
 */
#include "routinegate/core/state_manager/error_state_handler.h"

#include <algorithm>

namespace state_manager {

ErrorStateHandler::ErrorStateHandler() : log_("StateMan") {}

void ErrorStateHandler::setError(ErrorCode code) {
  std::lock_guard lock(mutex_);
  // NO_ERROR_CODE is turned away through the duplicate path, with the "already active" message. As
  // a result each real code is stored at most once, and NO_ERROR_CODE from firstActiveError always
  // means the list is empty.
  if (code == NO_ERROR_CODE || std::find(active_.begin(), active_.end(), code) != active_.end()) {
    log_->trace("Error Id: {} already active.", code);
    return;
  }
  active_.push_back(code);
  log_->trace("Error Id: {} set to active.", code);
  log_->trace("Active Errors in List: {}", active_.size());
}

void ErrorStateHandler::clearError(ErrorCode code) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(active_.begin(), active_.end(), code);
  if (it == active_.end()) {
    log_->trace("Error Id: {} not active.", code);
    return;
  }
  // Erasing keeps the order of the remaining entries, so the next-oldest code moves to the front.
  active_.erase(it);
  log_->trace("Error Id: {} erased.", code);
}

ErrorCode ErrorStateHandler::firstActiveError() {
  std::lock_guard lock(mutex_);
  return active_.empty() ? NO_ERROR_CODE : active_.front();
}

std::unique_ptr<IErrorStateHandler> getErrorStateHandlerComponent() { return std::make_unique<ErrorStateHandler>(); }

}  // namespace state_manager
