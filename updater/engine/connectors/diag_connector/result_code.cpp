/*
 * Maps a registration result code to its name by indexing a fixed table of seven names.
 */
#include "updater/engine/connectors/diag_connector/result_code.h"

#include <array>

namespace connectors::diag_connector {

std::string resultCodeName(int code) {
  static constexpr std::array<const char*, 7> kNames = {"NotSpecified", "Success",     "Failed",     "NotAllowed",
                                                        "Unknown",      "InvalidData", "AlreadyUsed"};
  // Out-of-range codes, such as -1 or 7, fall back to index 0, "NotSpecified".
  if (code < 0 || code >= static_cast<int>(kNames.size())) return kNames[0];
  return kNames[static_cast<std::size_t>(code)];
}

}  // namespace connectors::diag_connector
