/*
 * Tests Network_utils on a real loopback connection: local and remote address and port of each
 * end. It also checks the empty string and -1 returned for an invalid descriptor or a socket with
 * no peer. set_own_host_name is process-wide, so the test restores the "::1" default before it
 * ends.
 */
#include "proxy_support/network_utils.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/free_port.h"

namespace tunnel_gate {
namespace {

TEST(NetworkUtils, AddressesOfBothEndsAndOfTheOwnHostName) {
  int port = 0;
  // Listens on loopback and writes the chosen port into `port`.
  const int listener = edge_testing::listenOnLoopback(&port);
  const int client = edge_testing::connectTo("127.0.0.1", port);
  const int server = ::accept(listener, nullptr, nullptr);
  EXPECT_EQ(Network_utils::get_ip_by_fd(server), "127.0.0.1");
  EXPECT_EQ(Network_utils::get_port_by_fd(server), port);
  EXPECT_EQ(Network_utils::get_remote_ip_by_fd(server), "127.0.0.1");
  EXPECT_EQ(Network_utils::get_remote_port_by_fd(server), Network_utils::get_port_by_fd(client));
  EXPECT_EQ(Network_utils::get_ip_by_fd(-1), "");
  EXPECT_EQ(Network_utils::get_port_by_fd(-1), -1);
  EXPECT_EQ(Network_utils::get_remote_port_by_fd(listener), -1);  // no peer

  EXPECT_EQ(Network_utils::get_ip_by_hostname(), "::1");  // the default
  Network_utils::set_own_host_name("127.0.0.1");
  EXPECT_EQ(Network_utils::get_ip_by_hostname(), "127.0.0.1");
  Network_utils::set_own_host_name("name.invalid");
  // A name that does not resolve gives an empty string.
  EXPECT_EQ(Network_utils::get_ip_by_hostname(), "");
  Network_utils::set_own_host_name("::1");
  for (const int fd : {client, server, listener}) ::close(fd);
}

}  // namespace
}  // namespace tunnel_gate
