/*
 * Reads TG_LISTEN_HOST and falls back to "::1" when the variable is unset or empty.
 */
#include "tunnelgate/communicator/listen_host.h"

#include <cstdlib>

namespace tunnel_gate {

std::string listen_host_from_environment() {
  const char* value = std::getenv("TG_LISTEN_HOST");
  return value != nullptr && *value != '\0' ? value : "::1";
}

}  // namespace tunnel_gate
