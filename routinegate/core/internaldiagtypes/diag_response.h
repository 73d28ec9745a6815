// Answers that routinegate's gRPC side and AUTOSAR side give each other's
// internal requests (see diag_request.h).
#pragma once

#include <cstdint>
#include <vector>

namespace internaldiagtypes {

enum ResponseStatus : int {
  VALID = 0,
  FAILED = 1,
  NOT_AVAILABLE = 2,
  NOT_READY = 3,
  NOT_ALLOWED = 4,
  TIME_OUT = 5,
  ALREADY_STARTED = 6,
  INVALID_DATA = 7,
  NOT_SUPPORTED = 8,
  ACTIVE = 9,
  NOT_EXECUTED = 10,
  ABORTED = 11,
  EXECUTION_STUCK = 12,
  FINISHED_CORRECTLY = 13,
  PLATFORM_ISSUE = 14,
};

using Bytes = std::vector<std::uint8_t>;

class DiagResponse {
 public:
  virtual ~DiagResponse() = default;

  std::uint64_t id;
  Bytes payload;
  int status;

 protected:
  DiagResponse(std::uint64_t id, Bytes payload, int status);
};

class RoutineResponse : public DiagResponse {
 public:
  RoutineResponse(std::uint64_t id, int status, Bytes payload);
  RoutineResponse(std::uint64_t id, int status);
};

// For the kinds below, VALID always carries data: a status-only constructor
// given VALID throws std::invalid_argument.
class MeasurementResponse : public DiagResponse {
 public:
  MeasurementResponse(std::uint64_t id, Bytes payload);
  MeasurementResponse(std::uint64_t id, int status);
};

class AdaptationResponse : public DiagResponse {
 public:
  AdaptationResponse(std::uint64_t id, Bytes payload);
  AdaptationResponse(std::uint64_t id, int status);
};

class CodingResponse : public DiagResponse {
 public:
  CodingResponse(std::uint64_t id, int status);
};

class DtcResponse : public DiagResponse {
 public:
  DtcResponse(std::uint64_t id, int status);
};

// The one-byte routine result: state in the low four bits, result in the
// high four bits.
std::uint8_t packRoutineStatus(unsigned state, unsigned result);

}  // namespace internaldiagtypes
