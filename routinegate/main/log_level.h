#pragma once

#include <optional>
#include <string>
#include <vector>

#include "routinegate/core/logging/component_logger.h"

namespace routinegate {

// Decides the process's log level and logs where it came from: the
// environment word (STRAMO_LOGLEVEL) wins, even when empty; else the last
// "--log-level=" argument; else the default, info.
void chooseLogLevel(logging::ComponentLogger& log, std::optional<std::string> environmentWord,
                    const std::vector<std::string>& arguments);

}  // namespace routinegate
