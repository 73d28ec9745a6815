// Codes of the errors that routinegate can have active at a time.
#pragma once

#include <cstdint>
#include <ostream>

#include <fmt/ostream.h>

namespace state_manager {

enum ErrorCode : std::int32_t {
  NO_ERROR_CODE = 0,
  CLSDK_CANNOT_CONNECT = 1,
  KORU_DSA_SERVICE_NOT_FOUND = 2,
  KORU_DM_GENERAL_ERROR = 3,
  EHC_CANNOT_CONNECT = 4,
};

// Writes the code's name; a value without a name writes nothing.
std::ostream& operator<<(std::ostream& os, ErrorCode code);

}  // namespace state_manager

template <>
struct fmt::formatter<state_manager::ErrorCode> : fmt::ostream_formatter {};
