/*
 * Tests the shutdown handling through a real ShutdownRequest: a signal from another thread
 * releases the future, and a second signal is logged and only warns.
 */
#include "routinegate/main/shutdown_handling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <ara/log/logging.h>

namespace routinegate {
namespace {

TEST(ShutdownHandlingTest, FirstSignalReleasesTheWaiterLaterOnesOnlyWarn) {
  logging::ComponentLogger log("Main");
  edge_process::ShutdownRequest request(shutdownHandling(log));
  std::future<void> future = request.future();
  ara::log::testing::CaptureRecords capture;

  // Signalling from a separate thread shows that the future is released across threads; joining
  // before the second signal keeps the record order fixed.
  std::thread signaller([&] { request.onSignal(SIGTERM); });
  future.wait();
  signaller.join();
  request.onSignal(SIGINT);

  std::vector<std::pair<ara::log::LogLevel, std::string>> records;
  for (const auto& record : capture.Records()) {
    records.emplace_back(record.level, record.text);
  }
  // Expects three records: two info lines naming each signal, then the warning for the repeat.
  EXPECT_THAT(records,
              ::testing::ElementsAre(
                  ::testing::Pair(ara::log::LogLevel::kInfo, "[Main        ] got signal SIGTERM"),
                  ::testing::Pair(ara::log::LogLevel::kInfo, "[Main        ] got signal SIGINT"),
                  ::testing::Pair(ara::log::LogLevel::kWarn,
                                  ::testing::StartsWith("[Main        ] Signal already received: "))));
}

}  // namespace
}  // namespace routinegate
