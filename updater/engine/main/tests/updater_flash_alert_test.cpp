// Flash alerts against the updater as a whole process in the simulated
// vehicle: alerts that wait for a busy engine must not hold back the other
// vehicle topics, neither the VIN and URL that start-up waits for nor the
// privacy mode while a check runs. The program re-runs itself in namespaces
// of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <initializer_list>
#include <string>

#include "testing/eventually.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using updater::vehicle_world::UpdaterProcess;
using updater::vehicle_world::VehicleWorld;
namespace handlers = updater::vehicle_connector::handlers;

constexpr const char* kManifestPath = "/vehicle/manifest";

struct Peers : VehicleWorld {};

class UpdaterFlashAlerts : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  // Until a case scripts otherwise, checks find nothing to do.
  void SetUp() override {
    PeersSuite::SetUp();
    peers().offer({}, "none");
  }

  static void publishAlerts(std::initializer_list<const char*> modules) {
    for (const char* module : modules) {
      peers().publish(std::string(handlers::kFlashAlertTopic), updater::vehicle_testing::flashAlert(module));
    }
  }
};

TEST_F(UpdaterFlashAlerts, AlertsBeforeTheVinAndUrlLeaveStartUpGoingAndReadyTakesThemInOrder) {
  UpdaterProcess updater(peers());
  ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();
  const std::size_t asked = peers().backendRequestsTo(kManifestPath);
  publishAlerts({"mod-a", "mod-b"});
  ASSERT_TRUE(updater.waitForLogCount("FlashAlertModules EVENT: ", 2)) << updater.log();

  peers().configure();
  // Start-up takes the VIN and URL, boots and asks for the update list one
  // second later; a minute is far more than that needs.
  ASSERT_TRUE(edge_testing::eventually([&] { return peers().backendRequestsTo(kManifestPath) > asked; }, 60s))
      << "no update list was asked for\n"
      << updater.log();
  ASSERT_TRUE(updater.waitForLog("Received Flashalert for 'mod-b'. Ignoring because of bug2 #267366")) << updater.log();
  const std::string log = updater.log();
  EXPECT_LT(log.find("Received Flashalert for 'mod-a'"), log.find("Received Flashalert for 'mod-b'"));
  EXPECT_EQ(updater.countLog("Received Flashalert for "), 2u);
  EXPECT_EQ(updater.countLog("but the channel is closed."), 0u);

  updater.signal(SIGTERM);
  EXPECT_EQ(updater.waitForExit(10s), 0) << updater.problems();
}

TEST_F(UpdaterFlashAlerts, FullPrivacyDuringACheckWithAlertsWaitingIsReceivedAtOnce) {
  // Every try of the check gets 404, so it retries for half a minute.
  peers().backend->setScript({{"manifest", {{"status", 404}, {"body", "no list here"}}}});
  UpdaterProcess updater(peers());
  ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();
  const std::size_t asked = peers().backendRequestsTo(kManifestPath);
  peers().configure();
  ASSERT_TRUE(updater.waitForLog("Going into State: Check")) << updater.log();
  ASSERT_TRUE(edge_testing::eventually([&] { return peers().backendRequestsTo(kManifestPath) > asked; }, 30s))
      << updater.log();
  const std::size_t states = updater.countLog("Going into State: ");

  publishAlerts({"mod-a", "mod-b", "mod-c"});
  peers().publish(std::string(handlers::kPrivacyTopic), "\x08\x01"s);
  // Delivery takes milliseconds; the check goes on for far longer than the bound.
  EXPECT_TRUE(updater.waitForLog(
      "EventReceiver event -> Received from event pump topc: " + std::string(handlers::kPrivacyTopic), 10s))
      << "full privacy was not received\n"
      << updater.log();
  EXPECT_EQ(updater.countLog("FlashAlertModules EVENT: "), 3u);
  EXPECT_EQ(updater.countLog("Going into State: "), states) << "the check has ended meanwhile";

  updater.signal(SIGTERM);
  EXPECT_EQ(updater.waitForExit(10s), 0) << updater.problems();
}

}  // namespace

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
