/*
 * Maps VI session states and socket-connect result codes to the names used in log lines by
 * indexing fixed tables. A negative value, or one at or past the table's end, gets "DEFAULT".
 */
#include "tunnelgate/backend/vi_session_status.h"

#include <array>

namespace tunnel_gate {

const char* vi_session_status_name(int status) {
  static constexpr std::array<const char*, 4> names = {"Idle", "Starting", "Started", "Rejected"};
  // Four names cover states 0 to 3, so 4 or -1 gives "DEFAULT".
  return status >= 0 && status < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(status)] : "DEFAULT";
}

const char* socket_connect_result_name(int code) {
  static constexpr std::array<const char*, 12> names = {
      "Conn.Established",       "NotStarted",           "Timeout",
      "Auth.Failure",           "GeneralFailure",       "NotAllowed",
      "NetworkUnreachable",     "TargetHostUnreachable", "InvalidCallbackContext",
      "NoAlpnSelection",        "InvalidAlpnParameters", "AddressTypeNotSupported",
  };
  // Twelve names cover codes 0 to 11, so code 12 or -1 gives "DEFAULT".
  return code >= 0 && code < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(code)] : "DEFAULT";
}

}  // namespace tunnel_gate
