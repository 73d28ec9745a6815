/*
 * Provides the install step's peers to each test. One simulated deployd is shared by the whole
 * suite and reset to an empty script before each test, and the simulated health connector is
 * started on the fixture's socket. install wires a Corvane, over a local connector to the given
 * deployd socket, into an Install step with the fixture's endpoint. writeHosts places a hosts file
 * in the test's temporary directory.
 */
#include "updater/engine/states/reconcile/install/tests/install_fixture.h"

#include <fstream>

#include "updater/backend/installer/corvane.h"
#include "updater/backend/installer/local_corvane_connector.h"

namespace updater::states::reconcile::install::testing {

void InstallFixture::SetUpTestSuite() { s_deployd = new sim::Deployd(); }

void InstallFixture::TearDownTestSuite() {
  delete s_deployd;
  s_deployd = nullptr;
}

void InstallFixture::SetUp() {
  s_deployd->setScript(nlohmann::json::object());
  // Every test starts with the connector listening. A test that needs no listener stops it itself.
  ASSERT_TRUE(healthConnector_.start(endpoint_.socket_path));
}

std::shared_ptr<Install> InstallFixture::install(const std::string& deploydSocket, const std::string& hostsFile) {
  auto connector = std::make_shared<installer::corvane::LocalCorvaneConnector>(deploydSocket, runtime_.blockingPool());
  return std::make_shared<Install>(std::make_shared<installer::corvane::Corvane>(connector), hostsFile,
                                   std::vector<std::string>{"registry.local"}, endpoint_, runtime_.blockingPool());
}

std::string InstallFixture::writeHosts(const std::string& text) {
  const std::string path = dir_.file("hosts");
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // returned.
  std::ofstream(path) << text;
  return path;
}

}  // namespace updater::states::reconcile::install::testing
