// The updater as a whole process in the simulated vehicle, from its start to
// Ready: the health connector, broker, backend and deployd where the program
// expects them. The program re-runs itself in namespaces of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/engine/main/testing/log_times.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace {

using namespace std::chrono_literals;
using updater::vehicle_world::logTime;
using updater::vehicle_world::UpdaterProcess;
using updater::vehicle_world::VehicleWorld;

struct Peers : VehicleWorld {};

class UpdaterBoot : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  // The states in the order the engine entered them.
  static std::vector<std::string> statesEntered(const UpdaterProcess& updater) {
    std::vector<std::string> states;
    const std::string log = updater.log();
    const std::string marker = "Going into State: ";
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      const auto begin = at + marker.size();
      states.push_back(log.substr(begin, log.find_first_of(" \n", begin) - begin));
    }
    return states;
  }
};

// The mended shutdown: the broker is up and the engine waits for a VIN that
// never comes; SIGTERM ends the program there, with success.
TEST_F(UpdaterBoot, SigtermDuringTheConfigurationWaitEndsPromptlyWithSuccess) {
  UpdaterProcess updater(peers());
  ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();
  updater.signal(SIGTERM);
  EXPECT_EQ(updater.waitForExit(5s), 0) << updater.problems();
  EXPECT_TRUE(updater.waitForLog("Application vantor-app Shutting Down", 5s)) << updater.log();
  EXPECT_EQ(updater.countLog("Boot Completed"), 0u);
  EXPECT_EQ(updater.countLog("Failed to start"), 0u);
}

TEST_F(UpdaterBoot, RegistersAnswersHeartbeatsWhileWaitingThenBootsThroughReconcileIntoReady) {
  const std::size_t streams = peers().updaterStreams();
  UpdaterProcess updater(peers());
  ASSERT_TRUE(edge_testing::eventually([&] { return peers().updaterStreams() > streams; }, 30s));
  ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();

  // Still initialising: heartbeats are answered.
  ASSERT_TRUE(peers().sendHeartbeat(7));
  EXPECT_TRUE(edge_testing::eventually([] { return peers().heartbeatAnswered(7); }, 10s));
  EXPECT_EQ(updater.countLog("Going into State: "), 0u);

  peers().configure();
  ASSERT_TRUE(updater.waitForLog("Application vantor-app Boot Completed")) << updater.log();
  ASSERT_TRUE(updater.waitForLog("Received Signal to update from check")) << updater.log();
  ASSERT_TRUE(edge_testing::eventually([&] { return statesEntered(updater).size() >= 2; }, 20s));
  const auto states = statesEntered(updater);
  EXPECT_EQ(states.at(0), "Reconcile");
  EXPECT_EQ(states.at(1), "Ready");
  EXPECT_EQ(updater.countLog("Application vantor-app Boot Completed"), 1u);
  // The first check follows the boot after its one-second pause.
  const auto booted = logTime(updater.araLog(), "Application vantor-app Boot Completed");
  const auto checked = logTime(updater.araLog(), "Received Signal to update from check");
  ASSERT_TRUE(booted && checked);
  EXPECT_GE(*checked - *booted, 900ms);
  EXPECT_LT(*checked - *booted, 3s);

  updater.signal(SIGTERM);
  EXPECT_EQ(updater.waitForExit(10s), 0) << updater.problems();
}

}  // namespace

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
