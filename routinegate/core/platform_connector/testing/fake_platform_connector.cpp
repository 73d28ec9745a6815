/*
 * Answers the gRPC side's requests with fixed or configured responses, and drives that side
 * through the stored callback while recording each state broadcast it receives. Requests from the
 * gRPC side arrive as weak pointers and are answered only if the requester still holds them.
 * Requests made here are created as shared pointers, handed over through the callback and then
 * waited on. setCallback must come before callRoutine, readDid, readRoutineStatus or
 * changeAdaptationValues, because these dereference the callback directly.
 */
#include "routinegate/core/platform_connector/testing/fake_platform_connector.h"


namespace platform_connector::testing {

using namespace internaldiagtypes;

void FakePlatformConnector::DoRunStateChange(state_manager::State state) {
  std::lock_guard lock(mutex_);
  states_.push_back(state);
}

void FakePlatformConnector::setCallback(IPlatformConnectorCallback* callback) { callback_.store(callback); }

void FakePlatformConnector::requestAdaptation(std::weak_ptr<AdaptationRequest> weak) {
  // Counted before the lock, so requests that have already expired are counted too.
  adaptationRequests_.fetch_add(1);
  auto request = weak.lock();
  if (!request) return;
  AdaptationAnswer answer;
  {
    std::lock_guard lock(mutex_);
    // The answer function is copied under the lock and called outside it. This way it may itself
    // call setAdaptationAnswer or states() without deadlocking on the non-recursive mutex.
    answer = adaptationAnswer_;
  }
  // With no answer set, the reply is NOT_READY. A configured answer that returns null leaves the
  // request unanswered, so the requester waits until its deadline.
  auto response = answer ? answer(request->id) : std::make_shared<AdaptationResponse>(request->id, NOT_READY);
  if (response) request->setResponse(response);
}

void FakePlatformConnector::requestCoding(std::weak_ptr<CodingRequest> weak) {
  if (auto request = weak.lock()) request->setResponse(std::make_shared<CodingResponse>(request->id, NOT_AVAILABLE));
}

void FakePlatformConnector::requestDtc(std::weak_ptr<DtcRequest> weak) {
  if (auto request = weak.lock()) request->setResponse(std::make_shared<DtcResponse>(request->id, NOT_SUPPORTED));
}

bool FakePlatformConnector::isRoutineSupported(const std::uint64_t& routineId) {
  switch (routineId) {
    case 0x0332:
    case 0x0333:
    case 0x0334:
    case 0x0336:
    case 0x0338: return true;
    default: return false;
  }
}

void FakePlatformConnector::setAdaptationAnswer(AdaptationAnswer answer) {
  std::lock_guard lock(mutex_);
  adaptationAnswer_ = std::move(answer);
}

std::shared_ptr<RoutineResponse> FakePlatformConnector::callRoutine(std::uint64_t routineId, int type, Bytes payload) {
  auto request = std::make_shared<RoutineRequest>(routineId, type, std::move(payload));
  // The local shared pointer keeps the request alive during the wait, so the weak pointer handed
  // over can still be locked when the other side answers.
  callback_.load()->onRoutineRequest(request);
  return request->waitForResponse();
}

std::shared_ptr<MeasurementResponse> FakePlatformConnector::readDid(std::uint64_t did) {
  auto request = std::make_shared<MeasurementRequest>(did);
  callback_.load()->onMeasurementRequest(request);
  return request->waitForResponse();
}

std::shared_ptr<MeasurementResponse> FakePlatformConnector::readRoutineStatus() {
  auto request = std::make_shared<MeasurementRequest>(0x0102);
  callback_.load()->onRoutineStatusRequest(request);
  return request->waitForResponse();
}

void FakePlatformConnector::changeAdaptationValues() { callback_.load()->SendAdaptationChangeIndDebounced(); }

std::vector<state_manager::State> FakePlatformConnector::states() const {
  std::lock_guard lock(mutex_);
  return states_;
}

}  // namespace platform_connector::testing
