// The whole life of the tunnelgate process, from the argument vector to the
// exit code. main only forwards to it; tests call it with their own argument
// vectors and, where a failure must be forced, their own application.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "tunnelgate/core/application.h"
#include "tunnelgate/main/configuration.h"

namespace tunnel_gate {

using Application_factory = std::function<std::unique_ptr<Application>(
    const Configuration& configuration, std::chrono::nanoseconds client_timeout, int poll_timeout_ms)>;

// Exit codes: 0 after a normal run, the application's start-up code, 75 for
// an exception, 80 without an argument vector.
int tunnelgate_main(int argc, char** argv, const Application_factory& factory = {});

}  // namespace tunnel_gate
