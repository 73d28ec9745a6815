// Suspension and resumption of the updater as a whole process in the
// simulated vehicle, with the registry, podman and the real routinegate: a
// KOFF while the install step waits for a silent NotifySleep peer, the KON
// that finishes the interrupted update, five flash alerts during a long
// reconciliation, and SIGTERM while suspended. The peers are heavy, so each
// case runs its scenario in order. The program re-runs itself in namespaces
// of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/engine/main/testing/log_times.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using updater::vehicle_world::logTime;
using updater::vehicle_world::occurrences;
using updater::vehicle_world::UpdaterProcess;
using updater::vehicle_world::VehicleWorld;
using Mode = sim::NotifySleepServer::Mode;
constexpr int kKoff = 1;
constexpr int kKon = 2;

struct Peers : VehicleWorld {
  Peers() : VehicleWorld({.podman = true, .routinegate = true}) {}
};

class UpdaterSuspension : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  void SetUp() override {
    PeersSuite::SetUp();
    // When each answer to a state change arrived.
    peers().health.setObserver([this](std::size_t, const std::string& event,
                                      const sim::HealthConnector::Received* received) {
      if (event != "message" || received == nullptr || !received->message ||
          !received->message->has_state_change_resp()) {
        return;
      }
      const std::lock_guard lock(m_mutex);
      m_answers.push_back({Clock::now()});
    });
  }
  void TearDown() override { peers().health.setObserver({}); }

  struct Answer {
    Clock::time_point at;
  };
  std::vector<Answer> answers() const {
    const std::lock_guard lock(m_mutex);
    return m_answers;
  }
  bool answered(std::size_t count, std::chrono::milliseconds limit = 20s) const {
    return edge_testing::eventually([&] { return answers().size() >= count; }, limit);
  }

  // Starts the updater, gives it its configuration and waits until it is
  // Ready with every connector up.
  void boot(UpdaterProcess& updater) {
    ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();
    peers().configure();
    ASSERT_TRUE(updater.waitForLog("Application vantor-app Boot Completed")) << updater.log();
    ASSERT_TRUE(updater.waitForLog("Received Signal to update from check")) << updater.log();
    ASSERT_TRUE(updater.waitForLog("Registered on Routine Gate for rid 820")) << updater.log();
    ASSERT_TRUE(updater.waitForLog("Registered on Routine Gate for did 873")) << updater.log();
    ASSERT_TRUE(peers().cloud.waitForStreams(1, 30s));
    ASSERT_TRUE(edge_testing::eventually(
        [&] { return peers().cloud.isOpen(peers().cloud.streamCount() - 1); }, 10s));
  }

  // A check from the cloud connector that finds the offered update; the
  // install step then tells the health connector which modules stop.
  void updateUntilNotifySleep(UpdaterProcess& updater) {
    const std::size_t checks = updater.countLog("Received Signal to update from CloudConnector");
    const std::size_t requests = peers().notifySleep.requests().size();
    ASSERT_TRUE(peers().cloud.sendCommand("update"));
    ASSERT_TRUE(updater.waitForLogCount("Received Signal to update from CloudConnector", checks + 1)) << updater.log();
    ASSERT_TRUE(peers().notifySleep.waitForRequests(requests + 1, 60s)) << updater.log();
  }

  std::size_t routinegateLines(const std::string& text) const { return occurrences(peers().routinegateLog(), text); }
  std::size_t brokerLines(const std::string& text) const { return occurrences(peers().brokerLog(), text); }

 private:
  mutable std::mutex m_mutex;
  std::vector<Answer> m_answers;  // guarded by m_mutex
};

TEST_F(UpdaterSuspension, KoffDuringAnInstallEndsEveryConnectionAndKonFinishesTheUpdate) {
  UpdaterProcess updater(peers());
  ASSERT_NO_FATAL_FAILURE(boot(updater));
  const std::size_t routinesBefore = routinegateLines("Disconnecting Routines client");
  const std::size_t measurementsBefore = routinegateLines("Disconnecting Measurement client");

  {
    SCOPED_TRACE("KON while running is answered at once");
    ASSERT_TRUE(peers().sendStateChange(kKon));
    ASSERT_TRUE(answered(1)) << updater.problems();
    EXPECT_TRUE(updater.waitForLog("Received resume, but was not suspended."));
  }

  {
    SCOPED_TRACE("KOFF while the install step waits for a silent NotifySleep peer");
    peers().offer({peers().push("alpha", "1.0")}, "u-1");
    peers().notifySleep.setMode(Mode::Silent);
    ASSERT_NO_FATAL_FAILURE(updateUntilNotifySleep(updater));
    const std::size_t cloudStream = peers().cloud.streamCount() - 1;
    ASSERT_TRUE(peers().cloud.isOpen(cloudStream));
    const std::size_t brokerLeftBefore = brokerLines("Client %container_update disconnected.");

    ASSERT_TRUE(peers().sendStateChange(kKoff));
    ASSERT_TRUE(answered(2)) << updater.problems();
    EXPECT_EQ(peers().stateChangeAnswers().back(), kKoff);
    const Answer koff = answers().back();
    EXPECT_TRUE(peers().cloud.waitForEnd(cloudStream, 10s));
    EXPECT_TRUE(updater.waitForLog("Suspending vantor-app"));
    // The install was cut off while it waited: deployd was given nothing.
    EXPECT_TRUE(peers().deployedModules().empty());
    // The answer follows the freeing of the updater's resources; the peers
    // see the updater's connections end.
    ASSERT_TRUE(updater.waitForLog("Free all tasks"));
    EXPECT_LT(*logTime(updater.araLog(), "Free all tasks"), koff.at);
    EXPECT_TRUE(edge_testing::eventually(
        [&] {
          return routinegateLines("Disconnecting Routines client") > routinesBefore &&
                 routinegateLines("Disconnecting Measurement client") > measurementsBefore;
        },
        10s));
    EXPECT_TRUE(edge_testing::eventually(
        [&] { return brokerLines("Client %container_update disconnected.") > brokerLeftBefore; }, 10s))
        << edge_testing::readFile(peers().brokerLog());
  }

  {
    SCOPED_TRACE("a second KOFF is answered at once");
    ASSERT_TRUE(peers().sendStateChange(kKoff));
    ASSERT_TRUE(answered(3)) << updater.problems();
    EXPECT_TRUE(updater.waitForLog("Received suspend, but was already suspended."));
  }

  {
    SCOPED_TRACE("KON resumes into Reconcile with the interrupted update");
    peers().notifySleep.setMode(Mode::Done);
    const std::size_t states = updater.countLog("Going into State: ");
    const std::size_t reconcilesBefore = updater.countLog("Going into State: Reconcile");
    const std::size_t installs = updater.countLog("Sending to Corvane");
    const std::size_t manifests = updater.countLog("Loading update manifest from server");
    const std::size_t starts = updater.countLog("Starting Connectors and Triggers");
    const std::size_t cloudStreams = peers().cloud.streamCount();
    ASSERT_TRUE(peers().sendStateChange(kKon));
    ASSERT_TRUE(answered(4)) << updater.problems();
    EXPECT_EQ(peers().stateChangeAnswers(), (std::vector<int>{kKon, kKoff, kKoff, kKon}));
    ASSERT_TRUE(updater.waitForLog("Resuming vantor-app"));
    ASSERT_TRUE(updater.waitForLogCount("Starting Connectors and Triggers", starts + 1)) << updater.log();
    EXPECT_TRUE(peers().cloud.waitForStreams(cloudStreams + 1, 30s));
    EXPECT_TRUE(edge_testing::eventually(
        [&] { return peers().deployedModules() == std::map<std::string, std::string>{{"alpha", "1.0"}}; }, 60s))
        << updater.log();
    // Straight into Reconcile with the saved update: it was installed before
    // any new update list was asked for.
    ASSERT_TRUE(updater.waitForLogCount("Sending to Corvane", installs + 1));
    const auto firstState = logTime(updater.araLog(), "Going into State: ", states);
    const auto firstReconcile = logTime(updater.araLog(), "Going into State: Reconcile", reconcilesBefore);
    const auto installed = logTime(updater.araLog(), "Sending to Corvane", installs);
    const auto asked = logTime(updater.araLog(), "Loading update manifest from server", manifests);
    ASSERT_TRUE(firstState && firstReconcile && installed);
    EXPECT_EQ(*firstState, *firstReconcile);
    if (asked) {
      EXPECT_LT(*installed, *asked);
    }
    EXPECT_EQ(updater.countLog("Application vantor-app Boot Completed"), 1u);
  }

  {
    SCOPED_TRACE("the diagnostic manager through routinegate: the record after the install, a routine start");
    const auto read = peers().diag({"read", "0x0369"});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const std::string record = read.output.substr(read.output.find("0x0369 update status: "));
    // 261 bytes as two hex digits and a blank each, holding "(alpha,1.0)".
    EXPECT_EQ(record.substr(record.find(": ") + 2).size(), 261u * 3u) << record;
    EXPECT_NE(record.find("28 61 6C 70 68 61 2C 31 2E 30 29"), std::string::npos) << record;
    const std::size_t checks = updater.countLog("Received Signal to update from Diagnose");
    const auto started = peers().diag({"start", "0x0334", "05"});
    ASSERT_EQ(started.exitCode, 0) << started.output;
    EXPECT_NE(started.output.find("positive response"), std::string::npos) << started.output;
    EXPECT_TRUE(updater.waitForLogCount("Received Signal to update from Diagnose", checks + 1)) << updater.log();
  }

  updater.signal(SIGTERM);
  EXPECT_EQ(updater.waitForExit(20s), 0) << updater.problems();
}

TEST_F(UpdaterSuspension, FlashAlertsDuringALongReconciliationDoNotHangAKoffAndSigtermEndsTheSuspendedProgram) {
  UpdaterProcess updater(peers());
  ASSERT_NO_FATAL_FAILURE(boot(updater));

  {
    SCOPED_TRACE("five flash alerts while the reconciliation waits for NotifySleep, then KOFF");
    peers().offer({peers().push("beta", "2.0")}, "u-2");
    peers().notifySleep.setMode(Mode::Silent);
    ASSERT_NO_FATAL_FAILURE(updateUntilNotifySleep(updater));
    namespace handlers = updater::vehicle_connector::handlers;
    // All of them wait for the busy engine in their channel.
    for (const char* module : {"beta", "gamma", "delta", "epsilon", "zeta"}) {
      peers().publish(std::string(handlers::kFlashAlertTopic), updater::vehicle_testing::flashAlert(module));
    }
    ASSERT_TRUE(updater.waitForLogCount("FlashAlertModules EVENT: ", 5)) << updater.log();
    ASSERT_TRUE(peers().sendStateChange(kKoff));
    ASSERT_TRUE(answered(1)) << updater.problems();
    EXPECT_EQ(peers().stateChangeAnswers().back(), kKoff);
    // None was dropped, and heartbeats are still answered: nothing hangs.
    EXPECT_EQ(updater.countLog("Dropped flash alert message"), 0u);
    EXPECT_EQ(updater.countLog("but the channel is closed."), 0u);
    ASSERT_TRUE(peers().sendHeartbeat(41));
    EXPECT_TRUE(edge_testing::eventually([] { return peers().heartbeatAnswered(41); }, 10s));
  }

  {
    SCOPED_TRACE("SIGTERM while suspended");
    updater.signal(SIGTERM);
    EXPECT_EQ(updater.waitForExit(5s), 0) << updater.problems();
    EXPECT_TRUE(updater.waitForLog("Application vantor-app Shutting Down", 5s)) << updater.log();
    EXPECT_EQ(answers().size(), 1u);
  }
}

}  // namespace

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
