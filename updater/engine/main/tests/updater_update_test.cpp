// The updater as a whole process updating a module end to end in the
// simulated vehicle: the real routinegate in front of it, the registry and
// podman, the backend, deployd and the cloud connector where the program
// expects them. The program re-runs itself in namespaces of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using updater::vehicle_world::OfferedModule;
using updater::vehicle_world::UpdaterProcess;
using updater::vehicle_world::VehicleWorld;
using updater::vehicle_world::VehicleWorldOptions;
using Mode = sim::NotifySleepServer::Mode;

constexpr const char* kNotifySleepSocket = "/run/stramo/container_update.sock";

struct Peers : VehicleWorld {
  Peers() : VehicleWorld(VehicleWorldOptions{.podman = true, .routinegate = true}) {}
};

// The 261-byte update status behind measurement 0x0369, as the diagnostic
// manager read it.
struct UpdateStatus {
  std::string installed;  // "(name,version),..."
  std::string desired;
  // The last installation, UTC to the second; zero before the first.
  std::chrono::sys_seconds lastInstall{};
};

std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::string text;
  for (std::size_t i = offset; i < offset + 120 && bytes[i] != 0; ++i) text.push_back(static_cast<char>(bytes[i]));
  return text;
}

// From sim_diag_manager's line "0x0369 update status: 01 02 ...".
std::optional<UpdateStatus> parseStatus(const std::string& output) {
  const std::string marker = "0x0369 update status: ";
  const auto at = output.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream digits(output.substr(at + marker.size(), output.find('\n', at) - at - marker.size()));
  std::vector<std::uint8_t> bytes;
  for (std::string pair; digits >> pair;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  if (bytes.size() != 261) return std::nullopt;
  // After two texts and a reserved word: 7 reserved bits, then year - 2000
  // (7), month (4), day (5), hour (5), minute (6), second (6), most
  // significant bit first.
  std::uint64_t time = 0;
  for (std::size_t i = 244; i < 249; ++i) time = time << 8 | bytes[i];
  UpdateStatus status{textAt(bytes, 0), textAt(bytes, 120), {}};
  const auto year = static_cast<int>(time >> 26 & 0x7F);
  const auto month = static_cast<unsigned>(time >> 22 & 0xF);
  if (year != 0 || month != 0) {
    const std::chrono::year_month_day date{std::chrono::year{2000 + year}, std::chrono::month{month},
                                           std::chrono::day{static_cast<unsigned>(time >> 17 & 0x1F)}};
    status.lastInstall = std::chrono::sys_days{date} + std::chrono::hours{time >> 12 & 0x1F} +
                         std::chrono::minutes{time >> 6 & 0x3F} + std::chrono::seconds{time & 0x3F};
  }
  return status;
}

class UpdaterUpdate : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  static UpdateStatus readStatus() {
    const auto read = peers().diag({"read", "0x0369"});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    auto status = parseStatus(read.output);
    EXPECT_TRUE(status) << read.output;
    return status.value_or(UpdateStatus{});
  }

  // Whether deployd's newest deployment holds just this module.
  static bool deployed(const OfferedModule& module) {
    return peers().deployedModules() == std::map<std::string, std::string>{{module.name, module.version}};
  }

  static std::chrono::sys_seconds now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }
};

TEST_F(UpdaterUpdate, ARoutineStartAndACloudCommandEachInstallTheNewListEndToEnd) {
  auto& world = peers();
  UpdaterProcess updater(world);
  ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();
  world.configure();
  ASSERT_TRUE(updater.waitForLog("Application vantor-app Boot Completed")) << updater.log();
  ASSERT_TRUE(updater.waitForLog("Registered on Routine Gate for rid 820")) << updater.log();
  ASSERT_TRUE(updater.waitForLog("Registered on Routine Gate for did 873")) << updater.log();
  // The boot's own check has passed: the empty list changes nothing.
  ASSERT_TRUE(updater.waitForLog("Received Signal to update from check")) << updater.log();
  ASSERT_TRUE(world.cloud.waitForStreams(1, 30s));

  {
    SCOPED_TRACE("a routine start through routinegate checks, and the update waits for the health connector");
    const OfferedModule alpha1 = world.push("alpha", "1");
    world.offer({alpha1}, "u-1");
    world.notifySleep.setMode(Mode::Silent);
    const auto asked = world.notifySleep.requests().size();

    const auto started = world.diag({"start", "0x0334", "05"});
    EXPECT_EQ(started.exitCode, 0) << started.output;
    EXPECT_THAT(started.output, HasSubstr("positive response"));
    ASSERT_TRUE(updater.waitForLog("Received Signal to update from Diagnose")) << updater.log();

    // Checked and downloaded; the installation waits for NotifySleep's answer.
    ASSERT_TRUE(world.notifySleep.waitForRequests(asked + 1, 60s)) << updater.log();
    const UpdateStatus checked = readStatus();
    EXPECT_EQ(checked.desired, "(alpha,1)");
    EXPECT_EQ(checked.installed, "");
    EXPECT_FALSE(deployed(alpha1));
    // While the engine is busy, one more start waits for it; another is refused.
    EXPECT_EQ(world.diag({"start", "0x0334", "05"}).exitCode, 0);
    const auto refused = world.diag({"start", "0x0334", "05"});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("negative response 0x22"));
    EXPECT_TRUE(updater.waitForLog("Channel is full for update routine.")) << updater.log();
    // The record holds the boot's installation of nothing, to the second: a
    // later one shows once the clock has passed it.
    ASSERT_TRUE(edge_testing::eventually([&] { return now() > checked.lastInstall; }, 5s));

    // A health connector that goes away without an answer does not stop the installation.
    const auto released = now();
    world.notifySleep.stop();
    ASSERT_TRUE(world.notifySleep.start(kNotifySleepSocket));
    world.notifySleep.setMode(Mode::Done);
    ASSERT_TRUE(edge_testing::eventually([&] { return deployed(alpha1); }, 60s)) << updater.log();
    UpdateStatus installed;
    ASSERT_TRUE(edge_testing::eventually(
        [&] {
          installed = readStatus();
          return installed.lastInstall != std::chrono::sys_seconds{} && installed.installed == "(alpha,1)";
        },
        30s))
        << updater.log();
    EXPECT_GE(installed.lastInstall, released);
    EXPECT_LE(installed.lastInstall, now());
    EXPECT_EQ(installed.desired, "(alpha,1)");
    // Then the waiting start is taken: a check that finds nothing new. Ready
    // after the boot, its check, the installation and this check.
    EXPECT_TRUE(updater.waitForLogCount("Received Signal to update from Diagnose", 2)) << updater.log();
    ASSERT_TRUE(updater.waitForLogCount("Going into State: Ready", 4)) << updater.log();
    EXPECT_EQ(updater.countLog("Received Signal to update from Diagnose"), 2u);
  }

  {
    SCOPED_TRACE("a new list at the backend and a cloud command");
    const OfferedModule alpha2 = world.push("alpha", "2");
    world.offer({alpha2}, "u-2");
    const auto asked = world.notifySleep.requests().size();
    const auto currentModulesPath = std::string("/vehicle/devices/WVW1/currentModules");
    const auto reportsBefore = peers().backendRequestsTo(currentModulesPath);

    ASSERT_TRUE(world.cloud.sendCommand("update", "m-2"));
    ASSERT_TRUE(updater.waitForLog("Received Signal to update from CloudConnector")) << updater.log();

    ASSERT_TRUE(edge_testing::eventually([&] { return deployed(alpha2); }, 60s)) << updater.log();
    EXPECT_THAT(world.podmanTags(), HasSubstr(world.registry->host() + "/apps/alpha:2"));
    // The running module's stop was announced to the health connector.
    ASSERT_GT(world.notifySleep.requests().size(), asked);
    EXPECT_THAT(world.notifySleep.requests().back(), HasSubstr("alpha"));
    EXPECT_TRUE(edge_testing::eventually(
        [&] { return peers().backendRequestsTo("/vehicle/report/update/u-2/completed") == 1; }, 30s))
        << updater.log();
    EXPECT_TRUE(edge_testing::eventually(
        [&] { return peers().backendRequestsTo(currentModulesPath) > reportsBefore; }, 30s));
    UpdateStatus status;
    EXPECT_TRUE(edge_testing::eventually(
        [&] {
          status = readStatus();
          return status.installed == "(alpha,2)";
        },
        30s));
    EXPECT_EQ(status.desired, "(alpha,2)");
    EXPECT_NE(status.lastInstall, std::chrono::sys_seconds{});
  }
}

// The vehicle may hand out a backend URL with a user name and password: the
// requests use it as given, and no log line at any level shows the password.
TEST_F(UpdaterUpdate, ABackendUrlWithAPasswordIsUsedAsGivenAndKeptOutOfTheLog) {
  auto& world = peers();
  const std::string password = "Pw-7c1e9";
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(world.backend->port());
  const OfferedModule beta1 = world.push("beta", "1");
  world.offer({beta1}, "u-pw");
  world.notifySleep.setMode(Mode::Done);

  UpdaterProcess updater(world, {.check = "", .extraSettings = "", .logLevel = "trace"});
  ASSERT_TRUE(updater.waitForConfigurationWait()) << updater.log();
  world.configure("WVW1", "https://vantor:" + password + "@" + hostAndPort);
  ASSERT_TRUE(edge_testing::eventually([&] { return deployed(beta1); }, 60s)) << updater.problems();
  ASSERT_TRUE(edge_testing::eventually(
      [&] { return peers().backendRequestsTo("/vehicle/report/update/u-pw/completed") == 1; }, 30s))
      << updater.problems();

  // The user information reached the backend with each request (as basic
  // authentication, which is how the HTTP client sends it).
  std::size_t manifests = 0;
  for (const auto& request : world.backend->requests()) {
    if (!request.is_object() || request["path"] != "/vehicle/manifest") continue;
    ++manifests;
    EXPECT_EQ(sim::headerOf(request, "Authorization"), "Basic dmFudG9yOlB3LTdjMWU5");  // vantor:Pw-7c1e9
  }
  EXPECT_GE(manifests, 1u);

  EXPECT_TRUE(updater.waitForLog("Loading update manifest from server: https://" + hostAndPort +
                                 "/vehicle/manifest?baseline="))
      << updater.log();
  std::istringstream lines(updater.log());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
