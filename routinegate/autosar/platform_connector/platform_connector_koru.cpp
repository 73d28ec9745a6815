/*
 * Turns process states into Connect and Disconnect calls on the two handlers and routes requests
 * to them. Adaptation goes to the DSA handler and routine support to the DM handler, while coding
 * and DTC requests are answered here at once with a fixed status.
 */
#include "routinegate/autosar/platform_connector/platform_connector_koru.h"

namespace platform_connector::koru {

PlatformConnectorKoru::PlatformConnectorKoru(dsa_handler::IDsaHandler& dsaHandler, dm_handler::IDmHandler& dmHandler)
    : log_("PlatfConn"), dsaHandler_(dsaHandler), dmHandler_(dmHandler) {}

// kON connects the DSA handler first and then the DM handler. kOFF and StopAtDeinit disconnect
// them in the same order, and any other state changes nothing.
void PlatformConnectorKoru::DoRunStateChange(state_manager::State state) {
  switch (state) {
    case state_manager::kON:
      dsaHandler_.Connect();
      dmHandler_.Connect();
      break;
    case state_manager::kOFF:
    case state_manager::StopAtDeinit:
      dsaHandler_.Disconnect();
      dmHandler_.Disconnect();
      break;
    default:
      break;
  }
}

void PlatformConnectorKoru::setCallback(IPlatformConnectorCallback* callback) {
  dsaHandler_.setCallback(callback);
  dmHandler_.setCallback(callback);
}

void PlatformConnectorKoru::requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest> request) {
  dsaHandler_.requestAdaptation(request);
}

// An expired request is dropped without an answer. A live one gets NOT_AVAILABLE, which the bridge
// test sees as UNKNOWN on the gRPC side.
void PlatformConnectorKoru::requestCoding(std::weak_ptr<internaldiagtypes::CodingRequest> request) {
  if (auto live = request.lock()) {
    live->setResponse(std::make_shared<internaldiagtypes::CodingResponse>(live->id, internaldiagtypes::NOT_AVAILABLE));
  }
}

// A live request always gets NOT_SUPPORTED, and an expired one is skipped.
void PlatformConnectorKoru::requestDtc(std::weak_ptr<internaldiagtypes::DtcRequest> request) {
  if (auto live = request.lock()) {
    live->setResponse(std::make_shared<internaldiagtypes::DtcResponse>(live->id, internaldiagtypes::NOT_SUPPORTED));
  }
}

bool PlatformConnectorKoru::isRoutineSupported(const std::uint64_t& routineId) {
  return dmHandler_.isRoutineSupported(routineId);
}

}  // namespace platform_connector::koru
