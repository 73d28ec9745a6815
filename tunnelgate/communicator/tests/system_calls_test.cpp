/*
 * Checks the System_calls wrapper against a real connected TCP pair. It covers how poll, send,
 * recv and splice report a timeout, would-block, end of stream and failure, and which error number
 * each leaves for os_last_error. Tests that wait for the kernel to deliver bytes retry through
 * eventually instead of sleeping a fixed time. A death test shows that splice into a reset peer
 * raises SIGPIPE. A table of cases covers reading the maximum pipe size from a file.
 */
#include "tunnelgate/communicator/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "tunnelgate/communicator/tests/tcp_pair.h"
#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

using testing::Tcp_pair;

// Zero-timeout poll of one descriptor. An empty answer means nothing was ready, so only a returned
// entry with POLLIN in revents counts as readable.
bool polls_readable(System_calls& calls, int fd) {
  const auto answered = calls.os_poll({pollfd{fd, POLLIN, 0}}, 0);
  return !answered.empty() && (answered.front().revents & POLLIN) != 0;
}

TEST(SystemCalls, PollTimeOutAnswersAnEmptyList) {
  System_calls calls;
  Tcp_pair pair;
  // A 10 ms poll on a silent connection times out with an empty list, not with an entry whose
  // revents is zero.
  EXPECT_TRUE(calls.os_poll({pollfd{pair.server, POLLIN, 0}}, 10).empty());
  ASSERT_EQ(::send(pair.client, "x", 1, 0), 1);
  EXPECT_TRUE(edge_testing::eventually([&] { return polls_readable(calls, pair.server); }));
}

TEST(SystemCalls, SendOfNothingCountsAsFailure) {
  System_calls calls;
  Tcp_pair pair;
  // A zero-length send is reported as error_value, not as 0 bytes sent.
  EXPECT_EQ(calls.os_send(pair.client, "", 0, MSG_NOSIGNAL), System_calls::error_value);
  EXPECT_EQ(calls.os_send(pair.client, "abc", 3, MSG_NOSIGNAL), 3);
}

// The process would die of SIGPIPE here without MSG_NOSIGNAL.
TEST(SystemCalls, SendToAResetPeerFailsWithoutASignal) {
  System_calls calls;
  Tcp_pair pair;
  pair.reset_server();
  // Sends can still succeed until the reset reaches the client, hence the retry; the error number
  // is then taken from a further failing send.
  ASSERT_TRUE(edge_testing::eventually([&] {
    return calls.os_send(pair.client, "abc", 3, MSG_NOSIGNAL) == System_calls::error_value;
  }));
  EXPECT_EQ(calls.os_send(pair.client, "abc", 3, MSG_NOSIGNAL), System_calls::error_value);
  EXPECT_EQ(calls.os_last_error(), EPIPE);
}

// Splices into a peer that has reset until the process is stopped.
void splice_into_reset_peer() {
  System_calls calls;
  Tcp_pair pair;
  const auto [read_end, write_end] = calls.os_pipe2(O_CLOEXEC | O_NONBLOCK);
  pair.reset_server();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    // Bounded at 5 s. The loop stops when the non-blocking pipe refuses a write, which means
    // earlier splices no longer drained it.
    if (::write(write_end, "abc", 3) != 3) break;
    calls.os_splice(read_end, pair.client, 3);
  }
  // Reached only if no SIGPIPE arrived; exiting with status 0 then fails the death test.
  std::exit(0);
}

// splice has no no-signal flag: the program ignores SIGPIPE process-wide.
TEST(SystemCallsDeathTest, SpliceIntoAResetPeerRaisesSigpipe) {
  // The threadsafe style runs the child by re-executing the test binary rather than by a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(splice_into_reset_peer(), ::testing::KilledBySignal(SIGPIPE), "");
}

// recv's empty answer is told apart by the error number left beside it.
TEST(SystemCalls, EmptyReceiveTellsEndOfStreamFromNothingYetFromFailure) {
  System_calls calls;
  Tcp_pair pair;
  // Non-blocking, so an empty socket answers at once instead of waiting.
  ASSERT_EQ(::fcntl(pair.server, F_SETFL, O_NONBLOCK), 0);

  EXPECT_EQ(calls.os_recv(pair.server, 0), "");
  EXPECT_EQ(calls.os_last_error(), EAGAIN);

  ASSERT_EQ(::send(pair.client, "hello", 5, 0), 5);
  ASSERT_TRUE(edge_testing::eventually([&] { return polls_readable(calls, pair.server); }));
  EXPECT_EQ(calls.os_recv(pair.server, 0), "hello");
  // After a successful receive the error number reads 0. A later empty answer that still leaves 0
  // therefore means the peer closed, as the next step shows.
  EXPECT_EQ(calls.os_last_error(), 0);

  pair.close_client();
  ASSERT_TRUE(edge_testing::eventually([&] { return polls_readable(calls, pair.server); }));
  EXPECT_EQ(calls.os_recv(pair.server, 0), "");
  EXPECT_EQ(calls.os_last_error(), 0);

  EXPECT_EQ(calls.os_recv(-1, 0), "");
  EXPECT_EQ(calls.os_last_error(), EBADF);
}

// Each 1-byte segment spliced from TCP takes a slot of its own in the pipe:
// sixteen of them fill a 64 KiB pipe although it holds only 16 bytes, and
// the next splice would block while the socket still polls readable.
TEST(SystemCalls, SpliceReportsWouldBlockWhenThePipeSlotsAreFull) {
  System_calls calls;
  Tcp_pair pair;
  const int on = 1;
  // With Nagle's algorithm off, each one-byte send leaves as its own segment instead of being
  // merged with the next.
  ASSERT_EQ(::setsockopt(pair.client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)), 0);
  const auto [read_end, write_end] = calls.os_pipe2(O_CLOEXEC | O_NONBLOCK);
  ASSERT_NE(read_end, System_calls::error_value);
  // fcntl answers the size actually set. The slot arithmetic above holds only if that size equals
  // the request.
  ASSERT_EQ(calls.os_fcntl(write_end, F_SETPIPE_SZ, 65536), 65536);

  for (int segment = 0; segment < 16; ++segment) {
    ASSERT_EQ(::send(pair.client, "x", 1, 0), 1);
    // Waiting for each byte before splicing makes every splice move exactly one segment into a
    // slot of its own.
    ASSERT_TRUE(edge_testing::eventually([&] { return polls_readable(calls, pair.server); }));
    ASSERT_EQ(calls.os_splice(pair.server, write_end, 65536), 1) << "segment " << segment;
  }
  ASSERT_EQ(::send(pair.client, "x", 1, 0), 1);
  ASSERT_TRUE(edge_testing::eventually([&] { return polls_readable(calls, pair.server); }));

  // Here 16 bytes sit in the pipe and the socket still has data, yet splice reports would-block.
  // This is why Buffer::read_from_socket treats a would-block with bytes held as used-up slots
  // rather than as an empty socket.
  EXPECT_EQ(calls.os_splice(pair.server, write_end, 65536), System_calls::error_value);
  const int error_number = calls.os_last_error();
  // Either name is accepted; on Linux the two values coincide.
  EXPECT_TRUE(error_number == EAGAIN || error_number == EWOULDBLOCK) << error_number;
  int held = 0;
  ASSERT_EQ(::ioctl(read_end, FIONREAD, &held), 0);
  EXPECT_EQ(held, 16);
  EXPECT_TRUE(polls_readable(calls, pair.server));
  calls.os_close(read_end);
  calls.os_close(write_end);
}

TEST(SystemCalls, MaximumPipeSizeComesFromTheFirstLineOrIsMinusOne) {
  testing::Log_capture log;
  edge_testing::TempDir dir("tg-pipe");
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    int expected;
    const char* line;
  };
  const Case cases[] = {
      {"missing", nullptr, -1, "Could not open /proc/sys/fs/pipe-max-size"},
      {"number", "1048576\n", 1048576, "Contents of /proc/sys/fs/pipe-max-size: 1048576"},
      {"not-a-number", "many\n", -1, "Exception caught when reading maximum pipe size"},
      {"empty", "", -1, "Exception caught when reading maximum pipe size"},
      {"out-of-range", "99999999999999999999\n", -1, "Exception caught when reading maximum pipe size"},
  };
  // Each case writes its file, or none, into the temporary directory and expects the returned size
  // and its log line. For example, "99999999999999999999" does not fit and gives -1.
  for (const Case& c : cases) {
    log.clear();
    const std::string path = dir.file(c.name);
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read.
    if (c.content != nullptr) std::ofstream(path) << c.content;
    EXPECT_EQ(System_calls::read_max_pipe_size(path), c.expected) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name;
  }
  System_calls calls;
  // The real /proc file on the test machine must yield a positive size.
  EXPECT_GT(calls.os_get_max_pipe_size(), 0);
}

TEST(SystemCalls, DescriptorsAndClockAndSocketOptions) {
  System_calls calls;
  Tcp_pair pair;
  EXPECT_TRUE(calls.os_is_valid_fd(pair.client));
  EXPECT_FALSE(calls.os_is_valid_fd(-1));
  EXPECT_GT(calls.os_getsockopt(pair.client, SO_RCVBUF), 0);
  // A failed getsockopt answers 2147483647, not an error value. In Buffer::set_buffer_size only
  // values below 1 count as failure, so std::min then leaves the other limit as it was, e.g.
  // min(1048576, 2147483647) = 1048576.
  EXPECT_EQ(calls.os_getsockopt(-1, SO_RCVBUF), 2147483647);
  EXPECT_EQ(calls.os_fcntl(-1, F_GETFL, 0), System_calls::error_value);
  EXPECT_EQ(calls.os_last_error(), EBADF);
  const auto first = calls.get_current_time();
  EXPECT_GT(first, 0);
  EXPECT_GE(calls.get_current_time(), first);
  EXPECT_NE(calls.os_thread_id(), System_calls::invalid_thread_id);
  // A null handler is refused.
  EXPECT_FALSE(calls.os_set_signal_handler(nullptr, SIGUSR2));
}

}  // namespace
}  // namespace tunnel_gate
