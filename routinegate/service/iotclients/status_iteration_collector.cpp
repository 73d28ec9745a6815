/*
 * Builds the status iteration reply under one mutex. reset sets a three-byte header with a zero
 * count. append adds an answer of the right size and raises the count. snapshot returns a copy of
 * the whole buffer.
 */
#include "routinegate/service/iotclients/status_iteration_collector.h"

namespace iotclients {

StatusIterationCollector::StatusIterationCollector() : log_("IotConn") { reset(); }

void StatusIterationCollector::reset() {
  std::lock_guard lock(mutex_);
  buffer_.assign(3, 0);
}

void StatusIterationCollector::append(std::string_view payload) {
  std::lock_guard lock(mutex_);
  if (payload.size() != kAnswerSize) {
    log_->warn("Received iteration response of invalid size: {} bytes - ignoring", payload.size());
    return;
  }
  // Byte 0 never passes kMaxAnswers, so the uint8_t count cannot wrap; a full buffer is 3 + 20 ×
  // 140 = 2803 bytes.
  if (buffer_[0] >= kMaxAnswers) {
    log_->warn("Ignored incoming iteration because too many have been received already");
    return;
  }
  ++buffer_[0];
  buffer_.insert(buffer_.end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> StatusIterationCollector::snapshot() {
  std::lock_guard lock(mutex_);
  log_->debug("Status iteration contains payload from {} clients.", static_cast<int>(buffer_[0]));
  return buffer_;
}

}  // namespace iotclients
