// The diagnostics client against routinegate's diagnostics service, read by
// the simulated diagnostic manager as the vehicle reads it.
#include "proxy_support/diagnostic_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace tunnel_gate {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DiagnosticClient : public ::testing::Test {
 protected:
  void SetUp() override {
    Signal_handler::m_action = Signal_handler::normal_operation;
    ASSERT_TRUE(health.start("127.0.0.1:0"));
    endpoint = edge_testing::freeLoopbackEndpoint();
    routinegate = std::make_unique<edge_testing::ChildProcess>(
        ROUTINEGATE_BINARY, std::vector<std::string>{},
        std::map<std::string, std::string>{{"ARA_LOG_FILE", dir.file("ara.log")},
                                           {"ARA_COM_SOCKET", dir.file("com.sock")},
                                           {"RG_GRPC_LISTEN_ADDRESS", endpoint},
                                           {"RG_HEALTH_CONNECTOR_TARGET", health.address()}},
        dir.file("routinegate.txt"));
    ASSERT_TRUE(health.waitForMessages(0, 1, 20s)) << edge_testing::readFile(dir.file("ara.log"));
    ASSERT_TRUE(health.sendStateChange(HealthMessages::V1::KON));  // the diagnostic services are offered
  }
  void TearDown() override {
    routinegate->signal(SIGTERM);
    routinegate->waitForExit(20s);
    health.stop();
    Signal_handler::m_action = Signal_handler::normal_operation;
  }
  // The answer's payload follows the data identifier in the diagnostic
  // manager's line.
  static bool carries_snapshot(const std::string& output) {
    return output.find("0x0376: 12 34 56\n") != std::string::npos;
  }
  // Reads the data identifier until the diagnostic manager gets an answer
  // (the services are offered a moment after KON).
  std::string read_until_answered() {
    std::string output;
    edge_testing::eventually(
        [&] {
          edge_testing::ChildProcess reader(DIAG_MANAGER_BINARY, {"read", "0x0376"},
                                            {{"ARA_COM_SOCKET", dir.file("com.sock")}}, dir.file("diag.txt"));
          const auto code = reader.waitForExit(30s);
          output = edge_testing::readFile(dir.file("diag.txt"));
          return code == 0;
        },
        20s);
    return output;
  }

  edge_testing::TempDir dir{"tgd"};
  sim::HealthConnector health;
  std::string endpoint;
  std::unique_ptr<edge_testing::ChildProcess> routinegate;
  Signal_handler handler;
};

TEST_F(DiagnosticClient, ReadAsksTheMainLoopForASnapshotUnlessSuspended) {
  Diagnostic_client client(endpoint, handler, 100ms, 1s, 0x0376);
  ASSERT_TRUE(client.init());

  // Plays the main loop: confirms a diagnostic request and hands a snapshot.
  std::atomic<bool> running{true};
  std::atomic<int> requests{0};
  std::thread main_loop([&] {
    while (running) {
      if (handler.get_action() == Signal_handler::diagnostic_request) {
        ++requests;
        handler.confirm_diagnostic_request();
        client.provide_data(Diagnostic_info{{0x12, 0x34, 0x56}});
      }
      std::this_thread::sleep_for(5ms);  // a main loop's own pace
    }
  });
  const std::string answered = read_until_answered();
  EXPECT_TRUE(carries_snapshot(answered)) << answered;
  EXPECT_GE(requests.load(), 1);
  EXPECT_EQ(handler.get_action(), Signal_handler::normal_operation);

  // Suspended: the action stays, the last snapshot answers at once.
  Signal_handler::m_action = Signal_handler::suspend;
  const int asked_before = requests.load();
  const auto begin = Clock::now();
  const std::string suspended = read_until_answered();
  EXPECT_TRUE(carries_snapshot(suspended)) << suspended;
  EXPECT_LT(Clock::now() - begin, 4s);
  EXPECT_EQ(handler.get_action(), Signal_handler::suspend);
  EXPECT_EQ(requests.load(), asked_before);
  running = false;
  main_loop.join();

  // Running, but no main loop hands a snapshot: the last one answers once the
  // wait has ended, and the request stays for the main loop to see.
  Signal_handler::m_action = Signal_handler::normal_operation;
  const std::string unanswered = read_until_answered();
  EXPECT_TRUE(carries_snapshot(unanswered)) << unanswered;
  EXPECT_EQ(handler.get_action(), Signal_handler::diagnostic_request);
  client.shutdown();
  client.shutdown();
}

}  // namespace
}  // namespace tunnel_gate
