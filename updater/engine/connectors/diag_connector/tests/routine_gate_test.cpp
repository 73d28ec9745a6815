// The routine gate connector against the real routinegate, with the simulated
// health connector, diagnostic manager and module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/connectors/start/routine_gate_task.h"
#include "updater/engine/connectors/testing/connector_harness.h"
#include "updater/engine/diagnostics/measurement.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using edge_testing::ChildProcess;
using edge_testing::eventually;
using edge_testing::readFile;
using edge_testing::waitForText;

// Result of one diagnostic manager run; `exitCode` is whatever `waitForExit` gave back, and
// `output` is the text of the run's output file.
struct Outcome {
  std::optional<int> exitCode;
  std::string output;
};

class RoutineGateTest : public ::testing::Test {
 protected:
  // Diagnostics are reset so measurement data from an earlier test cannot leak in. The health
  // connector binds port 0 and reports its real address, and `listen_` is a free loopback
  // endpoint. Both go into routinegate's environment, and the connector later dials `listen_`.
  void SetUp() override {
    updater::diagnostics::resetForTesting();
    ASSERT_TRUE(healthConnector_.start("127.0.0.1:0"));
    listen_ = edge_testing::freeLoopbackEndpoint();
    environment_ = {{"ARA_LOG_FILE", dir_.file("ara.log")},
                    {"ARA_COM_SOCKET", dir_.file("com.sock")},
                    {"RG_GRPC_LISTEN_ADDRESS", listen_},
                    {"RG_HEALTH_CONNECTOR_TARGET", healthConnector_.address()}};
  }
  // The harness goes first, so the connector stops before routinegate gets SIGTERM. Routinegate
  // then ends before the health connector it streams to is stopped.
  void TearDown() override {
    harness_.reset();
    if (routinegate_) routinegate_->signal(SIGTERM);
    routinegate_.reset();
    healthConnector_.stop();
    updater::diagnostics::resetForTesting();
  }

  // The stream count is taken before the launch, so the wait below asks for a message on a stream
  // opened after it. That also holds for the second launch after a restart.
  void startRoutinegate() {
    const std::size_t streams = healthConnector_.streamCount();
    routinegate_ = std::make_unique<ChildProcess>(ROUTINEGATE_BINARY, std::vector<std::string>{}, environment_,
                                                  dir_.file("routinegate.txt"));
    ASSERT_TRUE(waitForText(dir_.file("ara.log"), "Finished startup after")) << readFile(dir_.file("ara.log"));
    ASSERT_TRUE(healthConnector_.waitForMessages(streams, 1, 10s));
  }
  // Routinegate offers its services only after this state change, so diagnostic requests after it
  // use `diagUntil`.
  void switchOn() {
    ASSERT_TRUE(healthConnector_.sendStateChange(HealthMessages::V1::KON));
    ASSERT_TRUE(waitForText(dir_.file("ara.log"), "Performed health state change")) << readFile(dir_.file("ara.log"));
  }
  // The endpoint and options are captured by value, so the spawned task does not depend on this
  // function's locals.
  void startConnector() {
    auto options = harness_->options();
    const std::string endpoint = "http://" + listen_;
    harness_->spawn([this, endpoint, options]() {
      return updater::trigger::start::connect_routine_gate(harness_->transport(), endpoint, harness_->check(),
                                                           options);
    });
  }

  // Runs the diagnostic manager on routinegate's com socket and waits up to 20s for it to exit.
  Outcome diag(const std::vector<std::string>& arguments) {
    ChildProcess process(DIAG_MANAGER_BINARY, arguments, {{"ARA_COM_SOCKET", dir_.file("com.sock")}},
                         dir_.file("diag.txt"));
    Outcome outcome;
    outcome.exitCode = process.waitForExit(20s);
    outcome.output = readFile(dir_.file("diag.txt"));
    return outcome;
  }
  // The services are offered a moment after the state change.
  Outcome diagUntil(const std::vector<std::string>& arguments, const std::function<bool(const Outcome&)>& wanted) {
    // Repeats `diag` until `wanted` accepts or 15s pass, and returns the last outcome either way,
    // so the caller's assertion shows its output.
    Outcome outcome;
    eventually(
        [&] {
          outcome = diag(arguments);
          return wanted(outcome);
        },
        15s);
    return outcome;
  }

  // Members are destroyed in reverse order: the harness and the child processes go before `log_`
  // and the temp dir they log and write into.
  edge_testing::TempDir dir_{"updrg"};
  updater::log::CaptureLog log_;
  sim::HealthConnector healthConnector_;
  std::string listen_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<ChildProcess> routinegate_;
  std::unique_ptr<connectors::testing::ConnectorHarness> harness_ =
      std::make_unique<connectors::testing::ConnectorHarness>();
};

TEST_F(RoutineGateTest, ARoutineStartBecomesACheckAndTheMeasurementShowsTheRecord) {
  ASSERT_NO_FATAL_FAILURE(startRoutinegate());
  startConnector();
  // The rid 820 is routine 0x0334 and the did 873 is 0x0369 in decimal, the ids the diagnostic
  // requests below use.
  ASSERT_TRUE(log_.waitFor("Registered on Routine Gate for rid 820"));
  ASSERT_TRUE(log_.waitFor("Registered on Routine Gate for did 873"));
  const std::string port = listen_.substr(listen_.rfind(':') + 1);
  EXPECT_TRUE(log_.contains("Connected Vantor to 127.0.0.1 on IP 127.0.0.1 on port " + port));
  EXPECT_TRUE(log_.contains("Connected to RoutineGate"));
  ASSERT_NO_FATAL_FAILURE(switchOn());

  const Outcome started = diagUntil({"start", "0x0334", "05"}, [](const Outcome& o) { return o.exitCode == 0; });
  ASSERT_EQ(started.exitCode, 0) << started.output;
  EXPECT_THAT(started.output, HasSubstr("positive response"));
  EXPECT_TRUE(log_.contains("Routine Update Started"));

  // The engine has not taken the first check yet.
  const Outcome refused = diag({"start", "0x0334", "05"});
  // The connector's check channel still holds the first, untaken check, so this start gets
  // negative response 0x22. Once `takeCheck` yields "Diagnose", a third start succeeds again.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.output, HasSubstr("negative response 0x22"));
  EXPECT_TRUE(log_.waitFor("Channel is full for update routine."));
  EXPECT_EQ(harness_->takeCheck(), "Diagnose");
  EXPECT_EQ(diag({"start", "0x0334", "05"}).exitCode, 0);

  // Sets the desired modules that the 0x0369 record read below must contain.
  updater::diagnostics::update_desired_modules({{"alpha", "1.0"}});
  const Outcome read = diag({"read", "0x0369"});
  ASSERT_EQ(read.exitCode, 0) << read.output;
  const std::string record = read.output.substr(read.output.find("0x0369 update status: "));
  // 261 bytes as two hex digits and a blank each; the desired modules from byte 120 on.
  EXPECT_EQ(record.substr(record.find(": ") + 2).size(), 261u * 3u);
  EXPECT_THAT(record, HasSubstr("28 61 6C 70 68 61 2C 31 2E 30 29"));
  EXPECT_TRUE(log_.contains("Received Measurement request for did 873"));
}

TEST_F(RoutineGateTest, BothStreamsRegisterAgainAfterRoutinegateRestarted) {
  ASSERT_NO_FATAL_FAILURE(startRoutinegate());
  startConnector();
  ASSERT_TRUE(log_.waitFor("Registered on Routine Gate for did 873"));
  ASSERT_TRUE(log_.waitFor("Registered on Routine Gate for rid 820"));
  routinegate_->signal(SIGTERM);
  ASSERT_EQ(routinegate_->waitForExit(20s), 0);
  ASSERT_TRUE(log_.waitFor("Communication failed: Server Stream closed"));
  // While it is away, attempts are the connection pause apart.
  ASSERT_TRUE(eventually([&] { return harness_->pauses().size() >= 2; }));
  // After a transport failure the pause stays at the connection pause of 20s, unlike the doubling
  // pauses after an AlreadyUsed answer.
  EXPECT_EQ(harness_->pauses().back(), 20s);
  EXPECT_TRUE(log_.contains("Could not connect to RoutineGate at http://" + listen_ + ": transport error: "));

  ASSERT_NO_FATAL_FAILURE(startRoutinegate());
  // A count of 2 for each id means one registration per routinegate lifetime, so both streams
  // registered again on the new process.
  ASSERT_TRUE(eventually([&] {
    return log_.count("Registered on Routine Gate for rid 820") == 2 &&
           log_.count("Registered on Routine Gate for did 873") == 2;
  }, 20s));
}

TEST_F(RoutineGateTest, AnAbortedConnectorEndsBothStreamsAtRoutinegate) {
  ASSERT_NO_FATAL_FAILURE(startRoutinegate());
  startConnector();
  ASSERT_TRUE(log_.waitFor("Registered on Routine Gate for rid 820"));
  ASSERT_TRUE(log_.waitFor("Registered on Routine Gate for did 873"));
  // As a suspension does: abort the task and wait until gRPC let go of its calls.
  ASSERT_TRUE(harness_->abortAndWaitForCallsToEnd());
  // routinegate has let go of both ids: a module takes them.
  ChildProcess module(MODULE_SIM_BINARY, {listen_, "--routine", "0x0334", "--did", "0x0369=01"}, {},
                      dir_.file("module.txt"));
  // The module can register 0x0334 and 0x0369 only if routinegate dropped the aborted connector's
  // registrations for them.
  EXPECT_TRUE(waitForText(dir_.file("module.txt"), "routine registration 0x0334: SUCCESS"))
      << readFile(dir_.file("module.txt"));
  EXPECT_TRUE(waitForText(dir_.file("module.txt"), "measurement registration 0x0369: SUCCESS"));
}

TEST_F(RoutineGateTest, ARoutineHeldByAModuleIsAskedForWithGrowingPauses) {
  ASSERT_NO_FATAL_FAILURE(startRoutinegate());
  // The module registers routine 0x0334 first, so the connector's later request for rid 820 is
  // answered AlreadyUsed.
  ChildProcess module(MODULE_SIM_BINARY, {listen_, "--routine", "0x0334"}, {}, dir_.file("module.txt"));
  ASSERT_TRUE(waitForText(dir_.file("module.txt"), "routine registration 0x0334: SUCCESS"));
  startConnector();
  ASSERT_TRUE(eventually([&] { return harness_->pauses().size() >= 5; }, 20s));
  const auto pauses = harness_->pauses();
  // Pauses double from 1s: 1, 2, 4, 8, 16.
  EXPECT_EQ(std::vector(pauses.begin(), pauses.begin() + 5),
            (std::vector<std::chrono::steady_clock::duration>{1s, 2s, 4s, 8s, 16s}));
  EXPECT_TRUE(log_.contains("Routine Gate responded with AlreadyUsed to our register request for routine 820"));
  EXPECT_TRUE(log_.contains("Connection failed: Connect error: RoutineGate responded negative AlreadyUsed to rid 820"));

  // Once the module is gone, the routine is registered.
  module.signal(SIGTERM);
  ASSERT_TRUE(module.waitForExit(10s).has_value());
  // 30s leaves room for the growing pause before the next attempt finds the routine free.
  ASSERT_TRUE(log_.waitFor("Registered on Routine Gate for rid 820", 30s));
}

}  // namespace
