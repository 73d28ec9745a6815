/*
 * Tests Communicator over a connected local TCP pair. Each Http_reply code must become its status
 * line, and unknown codes must fall back to 500 with a log line. Sends to a reset peer, to -1 or
 * with an empty text must answer false. One read must take at most 4096 bytes.
 */
#include "tunnelgate/communicator/communicator.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <string>

#include "testing/eventually.h"
#include "tunnelgate/communicator/tests/tcp_pair.h"
#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

using testing::Tcp_pair;

// Loops because TCP may split a reply over several receives; it stops early at end of stream or on
// error, so a short result shows up as a mismatch.
std::string receive_exactly(int fd, std::size_t length) {
  std::string text;
  char buffer[256];
  while (text.size() < length) {
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

TEST(Communicator, SendsEachReplyAsItsBytes) {
  testing::Log_capture log;
  System_calls calls;
  Communicator communicator(calls);
  Tcp_pair pair;
  // A duplicated descriptor lets the Network_socket close its own copy without closing
  // pair.server.
  const Network_socket server(::dup(pair.server));
  struct Case {
    int code;
    std::string bytes;
  };
  // Codes 0 and 8 lie outside the enum's 1 to 7 and must give the 500 reply plus a "No match" log
  // line.
  const Case cases[] = {
      {1, "HTTP/1.1 200 OK\r\n\r\n"},
      {2, "HTTP/1.1 503 Too many clients\r\n\r\n"},
      {3, "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {4, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
      {5, "HTTP/1.1 401 Unauthorized\r\n\r\n"},
      {6, "HTTP/1.1 500 Internal Server Error\r\n\r\n"},
      {7, "HTTP/1.1 408 Request Timeout\r\n\r\n"},
      {0, "HTTP/1.1 500 Internal Server Error\r\n\r\n"},
      {8, "HTTP/1.1 500 Internal Server Error\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(communicator.send_message(server, static_cast<Http_reply>(c.code))) << c.code;
    EXPECT_EQ(receive_exactly(pair.client, c.bytes.size()), c.bytes) << c.code;
  }
  EXPECT_TRUE(log.contains("No match for message: 0"));
  EXPECT_TRUE(log.contains("No match for message: 8"));
  EXPECT_FALSE(log.contains("No match for message: 7"));
}

TEST(Communicator, SendToAGonePeerOrAnInvalidSocketAnswersFalse) {
  testing::Log_capture log;
  System_calls calls;
  Communicator communicator(calls);
  Tcp_pair pair;
  pair.reset_server();
  // The reset may reach the client only after a delay, so the send is retried until it answers
  // false.
  EXPECT_TRUE(edge_testing::eventually([&] { return !communicator.send_string(pair.client, "hello"); }));
  EXPECT_FALSE(communicator.send_string(-1, "hello"));
  EXPECT_TRUE(log.contains("Invalid socket"));
  // An empty text must also answer false.
  EXPECT_FALSE(communicator.send_string(pair.client, ""));
}

TEST(Communicator, ReadsAtMostOneReceiveOf4096Bytes) {
  testing::Log_capture log;
  System_calls calls;
  Communicator communicator(calls);
  Tcp_pair pair;
  const std::string burst(10000, 'b');
  ASSERT_EQ(::send(pair.client, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
  // Waits until all 10000 bytes sit in the server's receive queue, so the single read has more
  // than 4096 available.
  ASSERT_TRUE(edge_testing::eventually([&] {
    int queued = 0;
    return ::ioctl(pair.server, FIONREAD, &queued) == 0 && queued == 10000;
  }));
  const Network_socket server(::dup(pair.server));
  // Only the first 4096 bytes come back, one receive of receive_limit.
  EXPECT_EQ(communicator.read_message(server), std::string(4096, 'b'));
  EXPECT_TRUE(log.contains("Read byte(s): 4096"));
  log.clear();
  EXPECT_EQ(communicator.read_string(-1), "");
  EXPECT_TRUE(log.contains("Read message: Invalid socket"));
}

}  // namespace
}  // namespace tunnel_gate
