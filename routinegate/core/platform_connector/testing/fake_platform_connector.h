// Plays routinegate's AUTOSAR side for tests of the gRPC side: answers the
// gRPC side's requests as the platform connector does (coding NOT_AVAILABLE,
// DTC NOT_SUPPORTED, adaptation as configured, routines 0x0332, 0x0333,
// 0x0334, 0x0336 and 0x0338 supported), and acts as the diagnostic manager
// that sends routine and measurement requests through the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "routinegate/core/platform_connector/platform_connector.h"

namespace platform_connector::testing {

class FakePlatformConnector : public IPlatformConnector {
 public:
  // What the platform answers to an adaptation read of one identifier; null
  // leaves the request unanswered, as a platform that does not answer.
  using AdaptationAnswer = std::function<std::shared_ptr<internaldiagtypes::AdaptationResponse>(std::uint64_t did)>;

  void DoRunStateChange(state_manager::State state) override;
  void setCallback(IPlatformConnectorCallback* callback) override;
  void requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest> request) override;
  void requestCoding(std::weak_ptr<internaldiagtypes::CodingRequest> request) override;
  void requestDtc(std::weak_ptr<internaldiagtypes::DtcRequest> request) override;
  bool isRoutineSupported(const std::uint64_t& routineId) override;

  void setAdaptationAnswer(AdaptationAnswer answer);

  // The diagnostic manager's side: make the request with the default
  // deadline, hand it over, then wait for the answer.
  std::shared_ptr<internaldiagtypes::RoutineResponse> callRoutine(std::uint64_t routineId, int type,
                                                                   internaldiagtypes::Bytes payload = {});
  std::shared_ptr<internaldiagtypes::MeasurementResponse> readDid(std::uint64_t did);
  std::shared_ptr<internaldiagtypes::MeasurementResponse> readRoutineStatus();
  void changeAdaptationValues();

  IPlatformConnectorCallback* callback() const { return callback_.load(); }
  std::vector<state_manager::State> states() const;
  int adaptationRequests() const { return adaptationRequests_.load(); }

 private:
  std::atomic<IPlatformConnectorCallback*> callback_{nullptr};
  mutable std::mutex mutex_;
  std::vector<state_manager::State> states_;
  AdaptationAnswer adaptationAnswer_;
  std::atomic<int> adaptationRequests_{0};
};

}  // namespace platform_connector::testing
