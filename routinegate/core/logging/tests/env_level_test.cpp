// Per-logger levels from SPDLOG_LEVEL are read by the first component logger
// of the process, so this case has a process of its own.
#include <cstdlib>

#include <ara/log/logging.h>
#include <gtest/gtest.h>

#include "routinegate/core/logging/component_logger.h"

TEST(ComponentLoggerEnv, SpdlogLevelSetsPerLoggerLevels) {
  ::setenv("SPDLOG_LEVEL", "Chatty=debug", 1);
  ara::log::testing::CaptureRecords capture;
  logging::ComponentLogger chatty("Chatty");
  logging::ComponentLogger quiet("Quiet");
  chatty->debug("chatty debug");
  quiet->debug("quiet debug");
  EXPECT_TRUE(capture.Contains("[Chatty      ] chatty debug"));
  EXPECT_FALSE(capture.Contains("quiet debug"));
}
