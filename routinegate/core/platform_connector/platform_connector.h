// How routinegate's gRPC side and AUTOSAR side reach each other. Requests
// cross as weak pointers; the side that made a request keeps the only shared
// pointer and waits on it, the other side answers at most once and drops a
// request that has expired.
#pragma once

#include <cstdint>
#include <memory>

#include "routinegate/core/internaldiagtypes/diag_request.h"
#include "routinegate/core/state_manager/state_manager.h"

namespace platform_connector {

// The gRPC side as the AUTOSAR side sees it.
class IPlatformConnectorCallback {
 public:
  virtual ~IPlatformConnectorCallback() = default;
  // Forwards a data identifier read to the modules that registered it.
  virtual void onMeasurementRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> request) = 0;
  // Forwards a routine call to the module that registered the routine;
  // returns without waiting for the module.
  virtual void onRoutineRequest(std::weak_ptr<internaldiagtypes::RoutineRequest> request) = 0;
  // Asks every routine's module for its result and answers before it returns.
  virtual void onRoutineStatusRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> request) = 0;
  // Tells the adaptation clients, debounced, that adaptation values changed.
  virtual void SendAdaptationChangeIndDebounced() = 0;
};

// The AUTOSAR side as the gRPC side sees it. A state listener: it offers its
// platform services on kON and withdraws them on kOFF and StopAtDeinit.
class IPlatformConnector : public state_manager::IStateManager {
 public:
  ~IPlatformConnector() override = default;
  // Stored without ownership; set once, before any request crosses.
  virtual void setCallback(IPlatformConnectorCallback* callback) = 0;
  // Each returns once the request is answered or, for adaptation, its
  // deadline has passed without an answer from the platform.
  virtual void requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest> request) = 0;
  virtual void requestCoding(std::weak_ptr<internaldiagtypes::CodingRequest> request) = 0;
  virtual void requestDtc(std::weak_ptr<internaldiagtypes::DtcRequest> request) = 0;
  virtual bool isRoutineSupported(const std::uint64_t& routineId) = 0;
};

}  // namespace platform_connector
