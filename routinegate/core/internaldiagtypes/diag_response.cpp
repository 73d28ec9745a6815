#include "internaldiagtypes/diag_response.h"

#include <stdexcept>
#include <utility>

namespace internaldiagtypes {

namespace {

int statusWithoutPayload(int status) {
  if (status == VALID) {
    throw std::invalid_argument("A valid Response without payload is not possible - check the code");
  }
  return status;
}

}  // namespace

DiagResponse::DiagResponse(std::uint64_t id, Bytes payload, int status)
    : id(id), payload(std::move(payload)), status(status) {}

RoutineResponse::RoutineResponse(std::uint64_t id, int status, Bytes payload)
    : DiagResponse(id, std::move(payload), status) {}
RoutineResponse::RoutineResponse(std::uint64_t id, int status) : DiagResponse(id, {}, status) {}

MeasurementResponse::MeasurementResponse(std::uint64_t id, Bytes payload)
    : DiagResponse(id, std::move(payload), VALID) {}
MeasurementResponse::MeasurementResponse(std::uint64_t id, int status)
    : DiagResponse(id, {}, statusWithoutPayload(status)) {}

AdaptationResponse::AdaptationResponse(std::uint64_t id, Bytes payload)
    : DiagResponse(id, std::move(payload), VALID) {}
AdaptationResponse::AdaptationResponse(std::uint64_t id, int status)
    : DiagResponse(id, {}, statusWithoutPayload(status)) {}

CodingResponse::CodingResponse(std::uint64_t id, int status) : DiagResponse(id, {}, statusWithoutPayload(status)) {}

DtcResponse::DtcResponse(std::uint64_t id, int status) : DiagResponse(id, {}, status) {}

std::uint8_t packRoutineStatus(unsigned state, unsigned result) {
  return static_cast<std::uint8_t>((state & 0x0Fu) | ((result & 0x0Fu) << 4));
}

}  // namespace internaldiagtypes
