// The updater against a simulated health connector on its fixed port. The
// whole test program runs in namespaces of its own (it re-runs itself under
// the launcher), so port 8005 and /data/stramo are this program's.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/engine/main/testing/namespaces.h"

namespace {

using namespace std::chrono_literals;

bool answeredHeartbeat(const sim::HealthConnector& health, std::uint64_t id) {
  for (const auto& received : health.received(0)) {
    if (received.message && received.message->has_check_heartbeat_resp() &&
        received.message->check_heartbeat_resp().client_name() == "vexa_vantor" &&
        received.message->check_heartbeat_resp().unique_request_id() == id) {
      return true;
    }
  }
  return false;
}

bool answeredStateChange(const sim::HealthConnector& health) {
  for (const auto& received : health.received(0)) {
    if (received.message && received.message->has_state_change_resp()) return true;
  }
  return false;
}

// Initialisation without a broker: the vehicle connection is still in its
// attempts, yet the health client registers and answers, and a KOFF is not
// taken; a shutdown request then ends the program with success.
TEST(UpdaterHealthTest, DuringInitialisationHeartbeatsAreAnsweredAndKoffIsNotTaken) {
  edge_testing::TempDir dir("upd-health");
  const std::string settings = dir.file("updater.toml");
  const std::string araLog = dir.file("ara.log");
  std::ofstream(settings) << "[check]\n[corvane]\ndeployment_daemon_socket_path=\"/run/stramo/deployd.sock\"\n"
                             "module_daemon_socket_path=\"/run/stramo/module.sock\"\n"
                             "[http]\nbackoff_secs=0\nretries=0\noverall_timeout_secs=1\nconnect_timeout=1\n"
                             "download_dir=\"/data/stramo/download\"\n";
  std::ofstream("/data/stramo/etc/corvane_baseline_info.json") << R"({"a":"1"})";

  sim::HealthConnector health;
  ASSERT_TRUE(health.start("127.0.0.1:8005"));
  edge_testing::ChildProcess updater(UPDATER_PROGRAM, {"-c", settings, "--log-level", "debug"},
                                     {{"ARA_LOG_FILE", araLog}}, dir.file("output.txt"));
  ASSERT_TRUE(health.waitForStreams(1, 20s));
  ASSERT_TRUE(edge_testing::eventually([&] { return health.registration(0) == "vexa_vantor"; }, 10s));

  ASSERT_TRUE(health.sendHeartbeat("vexa_vantor", 7));
  EXPECT_TRUE(edge_testing::eventually([&] { return answeredHeartbeat(health, 7); }, 10s));

  ASSERT_TRUE(health.sendStateChange(1));
  EXPECT_TRUE(edge_testing::waitForText(
      araLog, "Timed out after 2 seconds while waiting for health state change status.", 10s))
      << edge_testing::readFile(araLog);
  // The client is still served after the refused hand-over.
  ASSERT_TRUE(health.sendHeartbeat("vexa_vantor", 8));
  EXPECT_TRUE(edge_testing::eventually([&] { return answeredHeartbeat(health, 8); }, 10s));
  EXPECT_FALSE(answeredStateChange(health));

  updater.signal(SIGTERM);
  EXPECT_EQ(updater.waitForExit(5s), 0) << edge_testing::readFile(dir.file("output.txt"));
  EXPECT_TRUE(edge_testing::waitForText(araLog, "Application vantor-app Shutting Down", 5s));
  EXPECT_FALSE(answeredStateChange(health));
}

}  // namespace

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
