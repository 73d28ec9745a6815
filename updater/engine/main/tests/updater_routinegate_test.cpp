// The updater as a whole process against the real routinegate, which this
// test starts and restarts on the updater's fixed port itself: a routine
// held by a module, and a routinegate that goes away and comes back. The
// program re-runs itself in namespaces of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/engine/main/testing/log_times.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/routinegate_process.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::ChildProcess;
using edge_testing::readFile;
using edge_testing::waitForText;
using updater::vehicle_world::RoutinegateProcess;
using updater::vehicle_world::UpdaterProcess;
using updater::vehicle_world::VehicleWorld;

constexpr const char* kRefused = "Routine Gate responded with AlreadyUsed to our register request for routine 820";
constexpr const char* kRoutineRegistered = "Registered on Routine Gate for rid 820";
constexpr const char* kMeasurementRegistered = "Registered on Routine Gate for did 873";

struct Peers : VehicleWorld {};

class UpdaterRoutinegate : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  void startRoutinegate() {
    m_routinegate = std::make_unique<RoutinegateProcess>(ROUTINEGATE_PROGRAM, m_dir.path().string(), peers().health);
  }
  void stopRoutinegate() {
    ASSERT_EQ(m_routinegate->stop(), 0) << readFile(m_routinegate->log());
    m_routinegate.reset();
  }

  // Seconds between the updater's log records of the text, in order.
  static std::vector<double> gapsBetween(const UpdaterProcess& updater, const std::string& text) {
    std::vector<double> gaps;
    for (std::size_t n = 1;; ++n) {
      const auto earlier = updater::vehicle_world::logTime(updater.araLog(), text, n - 1);
      const auto later = updater::vehicle_world::logTime(updater.araLog(), text, n);
      if (!earlier || !later) return gaps;
      gaps.push_back(std::chrono::duration<double>(*later - *earlier).count());
    }
  }

  edge_testing::TempDir m_dir{"updrgp"};
  std::unique_ptr<RoutinegateProcess> m_routinegate;
};

TEST_F(UpdaterRoutinegate, AHeldRoutineIsAskedForWithGrowingPausesAndARestartedRoutinegateGetsBothStreamsAgain) {
  startRoutinegate();
  auto module = std::make_unique<ChildProcess>(MODULE_SIM_PROGRAM,
                                               std::vector<std::string>{"127.0.0.1:4712", "--routine", "0x0334"},
                                               std::map<std::string, std::string>{}, m_dir.file("module.txt"));
  ASSERT_TRUE(waitForText(m_dir.file("module.txt"), "routine registration 0x0334: SUCCESS"))
      << readFile(m_dir.file("module.txt"));
  UpdaterProcess updater(peers());
  ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();
  peers().configure();

  {
    SCOPED_TRACE("a module holds routine 0x0334: refusals, each further attempt after a longer pause");
    ASSERT_TRUE(updater.waitForLogCount(kRefused, 5, 30s)) << updater.log();
    // At once after the first refusal, then after 1, 2 and 4 seconds: not a
    // tight loop.
    const auto gaps = gapsBetween(updater, kRefused);
    ASSERT_GE(gaps.size(), 4u);
    EXPECT_LT(gaps[0], 0.9);
    EXPECT_GE(gaps[1], 0.9);
    EXPECT_GE(gaps[2], 1.9);
    EXPECT_GE(gaps[3], 3.9);

    // Once the module is gone, the routine is the updater's.
    module->signal(SIGTERM);
    ASSERT_TRUE(module->waitForExit(10s).has_value());
    module.reset();
    ASSERT_TRUE(updater.waitForLog(kRoutineRegistered, 30s)) << updater.log();
  }

  {
    SCOPED_TRACE("routinegate restarted: both streams registered again");
    ASSERT_NO_FATAL_FAILURE(stopRoutinegate());
    ASSERT_TRUE(updater.waitForLog("Communication failed: Server Stream closed", 10s)) << updater.log();
    ASSERT_NO_FATAL_FAILURE(startRoutinegate());
    // While it was away, attempts are the 20-second connection pause apart.
    EXPECT_TRUE(updater.waitForLogCount(kRoutineRegistered, 2, 45s)) << updater.log();
    EXPECT_TRUE(updater.waitForLogCount(kMeasurementRegistered, 2, 45s)) << updater.log();
  }
}

}  // namespace

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
