// A shared library that logs through the process-wide logger it shares with
// the test binary.
#pragma once

#include "common/logging/log_level.h"

extern "C" {
void peerLog(logging::LogLevel level, const char* text);
const logging::LogLevel* peerLevelAddress();
}
