/*
 * C entry points through which a test checks that this library logs through, and sees the
 * threshold of, the test binary.
 */
#include "common/logging/tests/peer_library.h"

#include "common/logging/log.h"

extern "C" {

void peerLog(logging::LogLevel level, const char* text) { Logging::Log("peer.cpp", 7, "peerLog", level, "peer %s", text); }

const logging::LogLevel* peerLevelAddress() { return &Logging::log_level_; }
}
