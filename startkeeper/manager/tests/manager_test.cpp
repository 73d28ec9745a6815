/*
 * Checks three things: the gRPC log filter's letter-to-level table, the KPI-0003 line that
 * CorvaneManager::update writes once both clients are initialised, and every field of the health
 * client's configuration.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/testing/captured_messages.h"
#include "startkeeper/manager/corvane_manager.h"
#include "startkeeper/manager/log_filter.h"
#include "startkeeper/shared/manager_event.h"

namespace kx_corVane {
namespace {

using grpc_client_logging::Verbosity;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::testing::installProcessLogger("StKp"); }
  std::size_t initEndLines() const {
    std::size_t n = 0;
    // rfind with position 0 can only match at the start, so this counts the lines that begin with
    // the KPI-0003 prefix.
    for (const auto& text : log_.messages()) n += text.rfind("KPI-0003 Ifc Init End ", 0) == 0 ? 1 : 0;
    return n;
  }
  logging::testing::CapturedMessages log_;
};

TEST_F(ManagerTest, LogFilterMapsEveryLetter) {
  // 'W' is lowered to info and 'O' writes nothing. Letters missing from the filter's table, such
  // as 'F' and 'x', fall back to info. Trace shows up as kVerbose on the logging side.
  const struct {
    char letter;
    bool written;
    ara::log::LogLevel level;
  } rows[] = {
      {'T', true, ara::log::LogLevel::kVerbose}, {'D', true, ara::log::LogLevel::kDebug},
      {'I', true, ara::log::LogLevel::kInfo},    {'W', true, ara::log::LogLevel::kInfo},
      {'E', true, ara::log::LogLevel::kError},   {'O', false, ara::log::LogLevel::kInfo},
      {'F', true, ara::log::LogLevel::kInfo},    {'x', true, ara::log::LogLevel::kInfo},
  };
  const StartkeeperGrpcClient_logger::LogFilter filter;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.letter);
    log_.clear();
    // The text carries % and %s so that any use of it as a format string would change the captured
    // message.
    filter(static_cast<Verbosity>(row.letter), "100% %s from the framework");
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), row.written ? 1u : 0u);
    if (!row.written) continue;
    EXPECT_EQ(entries[0].message, "100% %s from the framework");  // not a format
    EXPECT_EQ(entries[0].level, row.level);
  }
}

// update checks both flags after every event. Once both are set, each later event writes one more
// line, even an unknown number such as 7: 1 line after ViClientInitialised, then 3.
TEST_F(ManagerTest, InitEndLineOnEveryEventOnceBothClientsAreInitialised) {
  CorvaneManager manager;
  manager.update(VcConnected);
  manager.update(ViSessionStarted);
  manager.update(VcClientInitialised);
  EXPECT_EQ(initEndLines(), 0u);  // 2 and 3 set nothing
  manager.update(ViClientInitialised);
  EXPECT_EQ(initEndLines(), 1u);
  manager.update(VcConnected);
  manager.update(7);
  EXPECT_EQ(initEndLines(), 3u);
}

TEST_F(ManagerTest, HealthStreamConfiguration) {
  const auto c = CorvaneManager::healthClientConfig();
  // The fields are gathered into vectors so that a mismatch prints every value at once; the
  // boolean fields compare as 0 and 1.
  const std::vector<std::int64_t> machine{c.numberOfGrpcThreads, c.numberOfCompletionQueues, c.completionQueueWait,
                                          c.numberOfUserCodeThreads, c.userCodeQueueWait, c.deadlockWarningWait,
                                          c.deadlockWarningSpin, c.readMessageWait, c.readMessageSpin,
                                          c.writeMessageWait, c.writeMessageSpin, c.reconnectWait, c.reconnectSpin};
  EXPECT_EQ(machine, (std::vector<std::int64_t>{1, 1, 200, 1, 200, 750, 750, 75, 75, 1000, 200, 1000, 200}));
  const std::vector<std::int64_t> channel{c.maxSendMessageLength, c.maxReceiveMessageLength, c.enableRetries,
                                          c.keepaliveTimeMs, c.keepaliveTimeoutMs, c.keepalivePermitWithoutCalls,
                                          c.maxPingStrikes, c.maxPingsWithoutData, c.initialReconnectBackoffMs,
                                          c.minReconnectBackoffMs, c.maxReconnectBackoffMs};
  EXPECT_EQ(channel, (std::vector<std::int64_t>{1572864, 1572864, 0, 10000, 1000, 1, 5, 0, 1000, 1000, 1000}));
}

}  // namespace
}  // namespace kx_corVane
