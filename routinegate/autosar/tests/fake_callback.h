// Plays the diagnostics service for the AUTOSAR side: records what it is
// handed and answers as configured, at once, on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "routinegate/core/internaldiagtypes/diag_request.h"
#include "routinegate/core/platform_connector/platform_connector.h"

namespace autosar_test {

struct RoutineCall {
  std::uint64_t id;
  int type;
  std::vector<std::uint8_t> payload;
};

class FakeCallback : public platform_connector::IPlatformConnectorCallback {
 public:
  // Status of the answer to every routine request; none leaves it unanswered.
  void answerRoutinesWith(std::optional<int> status) {
    std::lock_guard lock(mutex_);
    routineStatus_ = status;
  }
  // Answer to a read of one data identifier; identifiers without one stay
  // unanswered.
  void answerDid(std::uint64_t did, std::shared_ptr<internaldiagtypes::MeasurementResponse> answer) {
    std::lock_guard lock(mutex_);
    didAnswers_[did] = std::move(answer);
  }

  void onRoutineRequest(std::weak_ptr<internaldiagtypes::RoutineRequest> weak) override {
    auto request = weak.lock();
    std::lock_guard lock(mutex_);
    routineCalls_.push_back({request->id, request->type, request->payload});
    lastRoutineRequest_ = weak;
    if (routineStatus_) {
      request->setResponse(std::make_shared<internaldiagtypes::RoutineResponse>(request->id, *routineStatus_));
    }
  }
  void onMeasurementRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> weak) override {
    auto request = weak.lock();
    std::lock_guard lock(mutex_);
    dids_.push_back(request->id);
    if (auto it = didAnswers_.find(request->id); it != didAnswers_.end()) {
      request->setResponse(it->second);
    }
  }
  void onRoutineStatusRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest>) override {}
  void SendAdaptationChangeIndDebounced() override { ++changeIndications_; }

  std::vector<RoutineCall> routineCalls() const {
    std::lock_guard lock(mutex_);
    return routineCalls_;
  }
  // The newest routine request, for answering it late.
  std::weak_ptr<internaldiagtypes::RoutineRequest> lastRoutineRequest() const {
    std::lock_guard lock(mutex_);
    return lastRoutineRequest_;
  }
  std::vector<std::uint64_t> dids() const {
    std::lock_guard lock(mutex_);
    return dids_;
  }
  int changeIndications() const { return changeIndications_.load(); }

 private:
  mutable std::mutex mutex_;
  std::optional<int> routineStatus_ = internaldiagtypes::VALID;
  std::map<std::uint64_t, std::shared_ptr<internaldiagtypes::MeasurementResponse>> didAnswers_;
  std::vector<RoutineCall> routineCalls_;
  std::weak_ptr<internaldiagtypes::RoutineRequest> lastRoutineRequest_;
  std::vector<std::uint64_t> dids_;
  std::atomic<int> changeIndications_{0};
};

}  // namespace autosar_test
