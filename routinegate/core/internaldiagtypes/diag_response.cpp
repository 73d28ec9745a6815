/*
 * Builds the internal answers: each constructor hands id, payload and status to DiagResponse,
 * those taking data fix the status at VALID, and the status-only constructors of measurement,
 * adaptation and coding first pass the status through a check that refuses VALID. Routine and DTC
 * answers accept any status with no data.
 */
#include "routinegate/core/internaldiagtypes/diag_response.h"

#include <stdexcept>
#include <utility>

namespace internaldiagtypes {

namespace {

// Runs inside the member initialiser list, so a refused status throws before any part of the
// response exists.
int statusWithoutPayload(int status) {
  if (status == VALID) {
    throw std::invalid_argument("A valid Response without payload is not possible - check the code");
  }
  return status;
}

}  // namespace

DiagResponse::DiagResponse(std::uint64_t requestId, Bytes bytes, int responseStatus)
    : id(requestId), payload(std::move(bytes)), status(responseStatus) {}

RoutineResponse::RoutineResponse(std::uint64_t requestId, int responseStatus, Bytes bytes)
    : DiagResponse(requestId, std::move(bytes), responseStatus) {}
RoutineResponse::RoutineResponse(std::uint64_t requestId, int responseStatus) : DiagResponse(requestId, {}, responseStatus) {}

MeasurementResponse::MeasurementResponse(std::uint64_t requestId, Bytes bytes)
    : DiagResponse(requestId, std::move(bytes), VALID) {}
MeasurementResponse::MeasurementResponse(std::uint64_t requestId, int responseStatus)
    : DiagResponse(requestId, {}, statusWithoutPayload(responseStatus)) {}

AdaptationResponse::AdaptationResponse(std::uint64_t requestId, Bytes bytes)
    : DiagResponse(requestId, std::move(bytes), VALID) {}
AdaptationResponse::AdaptationResponse(std::uint64_t requestId, int responseStatus)
    : DiagResponse(requestId, {}, statusWithoutPayload(responseStatus)) {}

CodingResponse::CodingResponse(std::uint64_t requestId, int responseStatus) : DiagResponse(requestId, {}, statusWithoutPayload(responseStatus)) {}

DtcResponse::DtcResponse(std::uint64_t requestId, int responseStatus) : DiagResponse(requestId, {}, responseStatus) {}

std::uint8_t packRoutineStatus(unsigned state, unsigned result) {
  // Each value is masked to four bits: state 4 and result 2 give 0x24, and state 0x1F keeps only
  // 0xF.
  return static_cast<std::uint8_t>((state & 0x0Fu) | ((result & 0x0Fu) << 4));
}

}  // namespace internaldiagtypes
