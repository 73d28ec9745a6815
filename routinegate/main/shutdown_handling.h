// routinegate's handling of its shutdown signals: each is logged by name; a
// signal after the first only warns, and the shutdown under way goes on.
#pragma once

#include "common/process/shutdown_request.h"
#include "routinegate/core/logging/component_logger.h"

namespace routinegate {

// The logger must outlive the request that gets the handling.
edge_process::ShutdownRequest::Handling shutdownHandling(const logging::ComponentLogger& log);

}  // namespace routinegate
