// Range checks of the waits that a user-code state machine takes from its
// configuration.
#pragma once

#include "common/service_client/grpc_client_core/client_config.h"

namespace grpc_client_user {

// The name of the first duration out of range ("read message", "reconnect
// spin", ...), or nullptr when all are valid. Bounds are inclusive.
const char* invalidDurationRange(const grpc_client_core::ClientConfig& config);

}  // namespace grpc_client_user
