/*
 * Checks notifyReady with NOTIFY_SOCKET naming a test socket and with it unset.
 */
#include "common/process/ready_notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/notify_socket.h"
#include "testing/temp_dir.h"

namespace edge_process {
namespace {

using namespace std::chrono_literals;

TEST(ReadyNotifier, SendsReadyToTheServiceManagersSocket) {
  edge_testing::TempDir dir("ready");
  edge_testing::NotifySocket socket(dir.file("notify.sock"));
  ASSERT_TRUE(socket.bound());
  ::setenv("NOTIFY_SOCKET", socket.path().c_str(), 1);
  // sd_notify returns a positive value once the datagram has been sent.
  EXPECT_GT(notifyReady(), 0);
  EXPECT_EQ(socket.receive(5s), "READY=1");
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(ReadyNotifier, DoesNothingWithoutAServiceManager) {
  ::unsetenv("NOTIFY_SOCKET");
  // With no NOTIFY_SOCKET, sd_notify sends nothing and returns 0.
  EXPECT_EQ(notifyReady(), 0);
}

}  // namespace
}  // namespace edge_process
