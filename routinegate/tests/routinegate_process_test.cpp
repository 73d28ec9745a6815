// routinegate as a process: started from its environment, stopped by signals.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include <grpcpp/create_channel.h>

#include "testing/child_process.h"
#include "diagnostic_services.grpc.pb.h"
#include "testing/free_port.h"

namespace routinegate {
namespace {

using edge_testing::freeLoopbackEndpoint;
using edge_testing::ChildProcess;
using edge_testing::readFile;
using edge_testing::waitForText;
namespace dm = diagnostic_messages::V0;

class RoutinegateProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("routinegate_test_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    logFile_ = (directory_ / "ara.log").string();
    listen_ = freeLoopbackEndpoint();
    environment_ = {{"ARA_LOG_FILE", logFile_},
                    {"RG_GRPC_LISTEN_ADDRESS", listen_},
                    // Nobody listens there: the health connector stays unreachable.
                    {"RG_HEALTH_CONNECTOR_TARGET", freeLoopbackEndpoint()}};
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments = {}) {
    return std::make_unique<ChildProcess>(ROUTINEGATE_BINARY, arguments, environment_,
                                          (directory_ / "output.txt").string());
  }

  // The clock readings of the KPI lines, by number, in the order written.
  std::vector<std::pair<int, long long>> kpis() const {
    std::vector<std::pair<int, long long>> found;
    const std::string log = readFile(logFile_);
    const std::regex line(R"(KPI-(\d{4}) .* (\d+)\n)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
      found.emplace_back(std::stoi((*it)[1]), std::stoll((*it)[2]));
    }
    return found;
  }

  std::filesystem::path directory_;
  std::string logFile_;
  std::string listen_;
  std::map<std::string, std::string> environment_;
};

TEST_F(RoutinegateProcessTest, StartsServesModulesAndEndsCleanlyOnSigterm) {
  auto process = start();
  ASSERT_TRUE(waitForText(logFile_, "Finished startup after")) << readFile(logFile_);

  // A module registers a routine of the platform.
  auto stub = diagnostic_services::V0::DiagnosticService::NewStub(
      grpc::CreateChannel(listen_, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  auto stream = stub->RegisterRoutinesStream(&context);
  dm::RoutinesIotToPlatformMsg registration;
  registration.mutable_registration_req()->add_rids(0x0334);
  ASSERT_TRUE(stream->Write(registration));
  dm::RoutinesPlatformToIotMsg answer;
  ASSERT_TRUE(stream->Read(&answer));
  EXPECT_EQ(answer.registration_resp().rid(), 0x0334u);
  EXPECT_EQ(answer.registration_resp().result(), dm::RegisterRoutinesResp::SUCCESS);

  EXPECT_EQ(readFile("/proc/" + std::to_string(process->pid()) + "/comm"), "vexa_routinegat\n");

  // Shut down with the module still connected.
  process->signal(SIGTERM);
  EXPECT_EQ(process->waitForExit(), 0) << readFile(logFile_);
  EXPECT_FALSE(stream->Finish().ok());

  const std::string log = readFile(logFile_);
  for (const char* text : {"START routinegate", "RG_VER: 1.15.1+koru1-tr09",
                           "RG_CFG: STRAMO_LOGLEVEL : info (Default)", "RG_CFG: RG_VEHICLE_CONNECTOR_PORT : 1881",
                           "RG_CFG: ROUTINEGATE_GIT_COMMIT : ", "RG_CFG: PROTO_GIT_COMMIT :  (Proto interface version)",
                           "KPI-0000 Inner Init Start ", "KPI-0002 Application vexa_routinegate Boot Completed ",
                           "got signal SIGTERM", "StopAtDeinit", "Stopping after 0m of operation",
                           "KPI-0004 Application vexa_routinegate Shutting Down ", "EXIT routinegate"}) {
    EXPECT_THAT(log, ::testing::HasSubstr(text));
  }
  const auto lines = kpis();
  ASSERT_EQ(lines.size(), 3u) << log;
  EXPECT_EQ(lines[0].first, 0);
  EXPECT_EQ(lines[1].first, 2);
  EXPECT_EQ(lines[2].first, 4);
  EXPECT_LT(lines[0].second, lines[1].second);
  EXPECT_LT(lines[1].second, lines[2].second);
}

TEST_F(RoutinegateProcessTest, ParameterChoosesTheLevelAndSigintEndsTheProcess) {
  auto process = start({"--log-level=warn", "--log-level=debug"});
  ASSERT_TRUE(waitForText(logFile_, "Finished startup after")) << readFile(logFile_);
  process->signal(SIGINT);
  EXPECT_EQ(process->waitForExit(), 0);
  const std::string log = readFile(logFile_);
  EXPECT_THAT(log, ::testing::HasSubstr("RG_CFG: STRAMO_LOGLEVEL : debug (From Parameter)"));
  EXPECT_THAT(log, ::testing::HasSubstr("got signal SIGINT"));
  // Debug lines are written from then on.
  EXPECT_THAT(log, ::testing::HasSubstr(" debug "));
}

// An address it cannot listen on ends the start with status 1 and a line that
// names the address, before the boot completes. A port that is not a number
// from 1 to 65535 is such an address: the resolver would wrap 70000 to 4464,
// take a service name, and pick a port of its own for 0 or a missing port.
TEST_F(RoutinegateProcessTest, AnAddressItCannotListenOnEndsTheStartWithStatusOne) {
  edge_testing::TakenLoopbackPort taken;
  for (const std::string& address : {taken.endpoint(), std::string("127.0.0.1:70000"), std::string("127.0.0.1:abc"),
                                     std::string("127.0.0.1:0"), std::string("127.0.0.1"),
                                     std::string("[::1]:65536")}) {
    SCOPED_TRACE(address);
    std::filesystem::remove(logFile_);
    environment_["RG_GRPC_LISTEN_ADDRESS"] = address;

    auto process = start();
    EXPECT_EQ(process->waitForExit(), 1) << readFile(logFile_);
    const std::string log = readFile(logFile_);
    EXPECT_THAT(log, ::testing::HasSubstr("GrpcServer::buildAndStart - cannot listen on " + address));
    EXPECT_THAT(log,
                ::testing::HasSubstr(
                    "Caught exception in main: GrpcServer::buildAndStart - could not create a running gRPC server!"));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Boot Completed")));
  }
}

}  // namespace
}  // namespace routinegate
