// A test fixture with the install step's peers: one simulated deployd per
// test program, the simulated health connector's NotifySleep socket, a hosts
// file and the engine's runtime.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "sim/deployd/deployd.h"
#include "sim/health_connector/notify_sleep_server.h"
#include "testing/temp_dir.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/states/reconcile/install/install.h"

namespace updater::states::reconcile::install::testing {

class InstallFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static sim::Deployd& deployd() { return *s_deployd; }

  // An install step writing to the deployd on the socket, with "registry.local"
  // as its known host.
  std::shared_ptr<Install> install(const std::string& deploydSocket, const std::string& hostsFile);
  // Writes the hosts file; answers its path.
  std::string writeHosts(const std::string& text);

  // Runs the task on the runtime until it completes (bounded).
  template <typename T, typename Make>
  T run(Make make) {
    std::optional<T> result;
    runtime_.context().restart();  // a previous task may have left it out of work, so stopped
    boost::asio::co_spawn(
        runtime_.executor(), [&]() -> boost::asio::awaitable<void> { result = co_await make(); },
        boost::asio::detached);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!result && std::chrono::steady_clock::now() < limit) {
      runtime_.context().run_one_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(result);
    return std::move(*result);
  }

  updater::runtime::Runtime runtime_{2};
  edge_testing::TempDir dir_{"install"};
  // A limit that a loaded machine never reaches; tests of the limit set their own.
  notify_sleep::NotifySleepEndpoint endpoint_{dir_.file("hc.sock"), std::chrono::seconds(10)};
  sim::NotifySleepServer healthConnector_;

 private:
  static inline sim::Deployd* s_deployd = nullptr;
};

}  // namespace updater::states::reconcile::install::testing
