// routinegate as a process among its real peers: the simulated health
// connector, container modules over gRPC and the diagnostic manager over the
// ara::com socket.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>

#include <grpcpp/create_channel.h>

#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/notify_socket.h"
#include "diagnostic_services.grpc.pb.h"
#include "testing/free_port.h"
#include "sim/health_connector/health_connector.h"

namespace routinegate {
namespace {

using ::testing::HasSubstr;
using edge_testing::freeLoopbackEndpoint;
using edge_testing::ChildProcess;
using edge_testing::readFile;
using edge_testing::waitForText;
namespace dm = diagnostic_messages::V0;
using Clock = std::chrono::steady_clock;

using edge_testing::NotifySocket;

// One diagnostic manager run: its exit code, which is empty when the run did not end within the
// limit, and all it printed.
struct Outcome {
  std::optional<int> exitCode;
  std::string output;
};

// Each test gets its own temp directory, a simulated health connector, a notify socket, and the
// environment that points routinegate at them.
class RoutinegateE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: unix socket paths hold at most 107 bytes.
    static std::atomic<int> counter{0};
    // The process id and a counter keep apart the directories of parallel runs and of successive
    // tests.
    directory_ = std::filesystem::temp_directory_path() /
                 ("rge2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(directory_);
    logFile_ = (directory_ / "ara.log").string();
    comSocket_ = (directory_ / "com.sock").string();
    listen_ = freeLoopbackEndpoint();
    // The health connector is started before routinegate, so its address can go into routinegate's
    // environment below.
    ASSERT_TRUE(healthConnector_.start("127.0.0.1:0"));
    // routinegate sends its readiness to this socket, which it finds through NOTIFY_SOCKET.
    notify_ = std::make_unique<NotifySocket>((directory_ / "notify.sock").string());
    ASSERT_TRUE(notify_->bound());
    environment_ = {{"ARA_LOG_FILE", logFile_},
                    {"ARA_COM_SOCKET", comSocket_},
                    {"NOTIFY_SOCKET", (directory_ / "notify.sock").string()},
                    {"RG_GRPC_LISTEN_ADDRESS", listen_},
                    {"RG_HEALTH_CONNECTOR_TARGET", healthConnector_.address()}};
  }
  void TearDown() override {
    healthConnector_.stop();
    notify_.reset();
    std::filesystem::remove_all(directory_);
  }

  std::unique_ptr<ChildProcess> startRoutinegate() {
    return std::make_unique<ChildProcess>(ROUTINEGATE_BINARY, std::vector<std::string>{}, environment_,
                                          (directory_ / "routinegate.txt").string());
  }

  // A module that registers the routine and the data identifier and answers every call.
  std::unique_ptr<ChildProcess> startModule() {
    // The module gets the listen address and the routine and data identifier to register, with
    // 0102 as the identifier's value; the read test later expects "01 02".
    return std::make_unique<ChildProcess>(
        MODULE_SIM_BINARY, std::vector<std::string>{listen_, "--routine", "0x0334", "--did", "0x0369=0102"},
        std::map<std::string, std::string>{}, moduleOutput());
  }
  std::string moduleOutput() const { return (directory_ / "module.txt").string(); }

  std::unique_ptr<ChildProcess> startDiagManager(const std::vector<std::string>& arguments, const std::string& name) {
    // The manager needs only the com socket to reach routinegate; name keeps apart the output
    // files of managers that run at the same time.
    return std::make_unique<ChildProcess>(DIAG_MANAGER_BINARY, arguments,
                                          std::map<std::string, std::string>{{"ARA_COM_SOCKET", comSocket_}},
                                          (directory_ / (name + ".txt")).string());
  }

  // One diagnostic manager call, to its end.
  Outcome diag(const std::vector<std::string>& arguments) {
    auto process = startDiagManager(arguments, "diag");
    Outcome outcome;
    // An empty exitCode means the manager was still running after 20 seconds; the ChildProcess
    // destructor then kills it.
    outcome.exitCode = process->waitForExit(std::chrono::seconds(20));
    outcome.output = readFile((directory_ / "diag.txt").string());
    return outcome;
  }

  // Repeats the call until its outcome is as wanted: the services are offered and withdrawn a
  // moment after the state change.
  Outcome diagUntil(const std::vector<std::string>& arguments, const std::function<bool(const Outcome&)>& wanted) {
    Outcome outcome;
    // outcome keeps the result of the last try, which the caller checks again.
    edge_testing::eventually(
        [&] {
          outcome = diag(arguments);
          return wanted(outcome);
        },
        std::chrono::seconds(15));
    return outcome;
  }
  static bool positive(const Outcome& outcome) { return outcome.exitCode == 0; }
  // A negative response shows the services are offered: routinegate answered the call, just not
  // positively.
  static bool offered(const Outcome& outcome) {
    return outcome.output.find("negative response") != std::string::npos;
  }

  // Waits for "READY=1" and for the registration the health connector saw.
  void expectReadyAfterRegistration() {
    const auto ready = notify_->receive(std::chrono::seconds(20));
    ASSERT_TRUE(ready.has_value()) << readFile(logFile_);
    EXPECT_THAT(*ready, HasSubstr("READY=1"));
    ASSERT_TRUE(healthConnector_.waitForMessages(0, 1, std::chrono::seconds(10)));
    // Message 0 seen by the health connector must be the registration, carrying the application's
    // name.
    EXPECT_EQ(healthConnector_.registration(0), "vexa_routinegate");
  }

  void expectCleanSigtermExit(ChildProcess& process) {
    // SIGTERM must end the process with status 0 and leave the shutdown KPI line in the log.
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitForExit(std::chrono::seconds(20)), 0) << readFile(logFile_);
    EXPECT_THAT(readFile(logFile_), HasSubstr("KPI-0004 Application vexa_routinegate Shutting Down "));
  }

  std::filesystem::path directory_;
  std::string logFile_;
  std::string comSocket_;
  std::string listen_;
  sim::HealthConnector healthConnector_;
  std::unique_ptr<NotifySocket> notify_;
  std::map<std::string, std::string> environment_;
};

TEST_F(RoutinegateE2eTest, ReadyReachesTheNotifySocketAfterRegistration) {
  auto process = startRoutinegate();
  ASSERT_NO_FATAL_FAILURE(expectReadyAfterRegistration());
  // Logged once the notification has gone out, so it may trail READY=1.
  EXPECT_TRUE(waitForText(logFile_, "sd_notify triggered, status: 1")) << readFile(logFile_);
  expectCleanSigtermExit(*process);
}

TEST_F(RoutinegateE2eTest, KonOffersTheServicesToTheDiagnosticManagerAndKoffWithdrawsThem) {
  auto process = startRoutinegate();
  ASSERT_NO_FATAL_FAILURE(expectReadyAfterRegistration());
  auto module = startModule();
  // Both registrations must succeed before any diagnostic call that relies on the module.
  ASSERT_TRUE(waitForText(moduleOutput(), "routine registration 0x0334: SUCCESS")) << readFile(moduleOutput());
  ASSERT_TRUE(waitForText(moduleOutput(), "measurement registration 0x0369: SUCCESS")) << readFile(moduleOutput());

  // Switched off: nothing is offered yet.
  EXPECT_NE(diag({"start", "0x0334", "05"}).exitCode, 0);

  // KON switches routinegate on; the services are offered a moment later, so the start is repeated
  // until it is positive.
  ASSERT_TRUE(healthConnector_.sendStateChange(HealthMessages::V1::KON));
  const Outcome started = diagUntil({"start", "0x0334", "05"}, positive);
  EXPECT_EQ(started.exitCode, 0) << started.output << readFile(logFile_);
  EXPECT_THAT(started.output, HasSubstr("positive response"));
  // The module logs the payload it got, showing that the argument 05 reached it.
  EXPECT_TRUE(waitForText(moduleOutput(), "start routine 0x0334 payload 05")) << readFile(moduleOutput());

  const Outcome results = diag({"results", "0x0334"});
  EXPECT_EQ(results.exitCode, 0) << results.output;
  EXPECT_TRUE(waitForText(moduleOutput(), "routine results 0x0334"));

  // The value 0102 given to the module comes back as the bytes of the read.
  const Outcome read = diag({"read", "0x0369"});
  EXPECT_EQ(read.exitCode, 0) << read.output << readFile(logFile_);
  EXPECT_THAT(read.output, HasSubstr("01 02"));

  ASSERT_TRUE(healthConnector_.sendStateChange(HealthMessages::V1::KOFF));
  // After KOFF the test waits for the KPI-0003 line. It then repeats the start until it is no
  // longer positive, since the services are withdrawn a moment later.
  EXPECT_TRUE(waitForText(logFile_, "KPI-0003 ")) << readFile(logFile_);
  const Outcome withdrawn = diagUntil({"start", "0x0334", "05"}, [](const Outcome& o) { return !positive(o); });
  EXPECT_NE(withdrawn.exitCode, 0) << withdrawn.output;
  EXPECT_NE(diag({"read", "0x0369"}).exitCode, 0);

  expectCleanSigtermExit(*process);
}

TEST_F(RoutinegateE2eTest, SigtermEndsTheProcessWhileARoutineCallWaitsForASilentModule) {
  auto process = startRoutinegate();
  ASSERT_NO_FATAL_FAILURE(expectReadyAfterRegistration());
  // No module process is started: the test itself acts as the module through its own stream.
  ASSERT_TRUE(healthConnector_.sendStateChange(HealthMessages::V1::KON));

  // The module registers the routine and never answers.
  auto stub = diagnostic_services::V0::DiagnosticService::NewStub(
      grpc::CreateChannel(listen_, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // The deadline outlasts the caller's timeout and the shutdown wait, so the stream ends through
  // the shutdown and not through its own deadline.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(25));
  auto stream = stub->RegisterRoutinesStream(&context);
  dm::RoutinesIotToPlatformMsg registration;
  registration.mutable_registration_req()->add_rids(0x0334);
  ASSERT_TRUE(stream->Write(registration));
  dm::RoutinesPlatformToIotMsg message;
  ASSERT_TRUE(stream->Read(&message));
  ASSERT_EQ(message.registration_resp().result(), dm::RegisterRoutinesResp::SUCCESS);

  // Once the services are offered (an unregistered identifier then gets a negative response),
  // the call waits for the module.
  const Outcome probe = diagUntil({"read", "0x0001"}, offered);
  ASSERT_TRUE(offered(probe)) << probe.output << readFile(logFile_);
  // The caller runs in the background while the test reads the stream. Its name "caller" keeps its
  // output apart from diag.txt.
  auto caller = startDiagManager({"--timeout", "20000", "start", "0x0334", "05"}, "caller");
  // Other messages are skipped until the start request arrives or the stream ends.
  while (stream->Read(&message) && !message.has_start_routine_req()) {
  }
  ASSERT_TRUE(message.has_start_routine_req()) << readFile(logFile_);
  // The argument 05 arrives as the single byte 0x05.
  EXPECT_EQ(message.start_routine_req().payload(), "\x05");

  // SIGTERM arrives while the start call is still open, waiting for an answer that never comes.
  expectCleanSigtermExit(*process);
  // The stream ends with an error status because routinegate shut down while it was open.
  EXPECT_FALSE(stream->Finish().ok());
  // The waiting caller is not left hanging either.
  EXPECT_EQ(caller->waitForExit(std::chrono::seconds(25)), 1);
}

}  // namespace
}  // namespace routinegate
