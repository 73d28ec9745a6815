#pragma once

#include <string>

#include "routinegate/core/env_vars/env_vars.h"

namespace iotclients {

// The address the service listens on, as the connect and disconnect lines
// print it.
inline std::string listenAddress(const env_vars::IEnvVars& env) {
  return env.get(env_vars::GrpcListenAddress).value_or("");
}

}  // namespace iotclients
