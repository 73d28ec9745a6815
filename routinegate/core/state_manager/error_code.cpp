/*
 * Writes each ErrorCode's enumerator name to a stream; the header's fmt formatter sends log lines
 * through the same function. A value without an enumerator falls past the switch and writes
 * nothing, so 5 gives an empty string.
 */
#include "routinegate/core/state_manager/error_code.h"

namespace state_manager {

std::ostream& operator<<(std::ostream& os, ErrorCode code) {
  switch (code) {
    case NO_ERROR_CODE: return os << "NO_ERROR_CODE";
    case CLSDK_CANNOT_CONNECT: return os << "CLSDK_CANNOT_CONNECT";
    case KORU_DSA_SERVICE_NOT_FOUND: return os << "KORU_DSA_SERVICE_NOT_FOUND";
    case KORU_DM_GENERAL_ERROR: return os << "KORU_DM_GENERAL_ERROR";
    case EHC_CANNOT_CONNECT: return os << "EHC_CANNOT_CONNECT";
  }
  return os;
}

}  // namespace state_manager
