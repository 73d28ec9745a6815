// A process whose logger is named "HTTP", as tunnelgate's is.
#include <gtest/gtest.h>

#include <memory>

#include <ara/log/logging.h>

#include "common/logging/log.h"
#include "common/logging/spdlog_logger.h"

namespace {

// Building the logger itself writes "Start logging" on "KRPX" and then on the logger's own
// context, so the call below gives the third record.
TEST(HttpLoggerTest, ApplicationIdAndContextAreTheLoggerName) {
  ara::log::testing::CaptureRecords capture;
  ::testing::internal::CaptureStdout();
  std::shared_ptr<logging::Logger> logger = std::make_shared<logging::SpdLogLogger>("HTTP");
  Logging::SetLogger(logger);
  Logging::SetLogLevel(logging::info);
  Logging::Log("tunnel.cpp", 5, "run", logging::info, "listening on %d", 8080);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].contextId, "KRPX");
  EXPECT_EQ(records[0].text, "Start logging");
  EXPECT_EQ(records[1].contextId, "HTTP");
  EXPECT_EQ(records[1].text, "Start logging");
  EXPECT_EQ(records[2].contextId, "HTTP");
  EXPECT_EQ(records[2].appId, "HTTP");
  // The text begins with a thread tag, so only the part from the source marker on is checked;
  // "8080" shows that %d was formatted.
  EXPECT_NE(records[2].text.find("] [tunnel.cpp:run:5] - listening on 8080"), std::string::npos);
  // The application description is the same for any logger name.
  EXPECT_EQ(ara::log::testing::ApplicationDescription(), "IoT modules");
}

}  // namespace
