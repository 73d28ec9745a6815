/*
 * Tests Event_detector against real sockets and a System_calls subclass that counts polls. Flag
 * translation and the mapping from request to poll events are checked as tables. Other tests check
 * that unusable descriptors and `nothing` requests skip the poll, and that unread data is reported
 * as read ahead of a peer's close. They also check that `watch` reports a reset but not an orderly
 * end of stream, and that a pending connection reads as `read`.
 */
#include "tunnelgate/communicator/event_detector.h"

#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "tunnelgate/communicator/communicator.h"
#include "tunnelgate/communicator/tests/tcp_pair.h"

namespace tunnel_gate {
namespace {

using testing::Tcp_pair;

// Passes every poll through to the real layer and counts it, so a test can prove that a poll was
// skipped.
class Counting_calls : public System_calls {
 public:
  std::vector<pollfd> os_poll(std::vector<pollfd> entries, int timeout_ms) override {
    ++polls;
    return System_calls::os_poll(std::move(entries), timeout_ms);
  }
  int polls = 0;
};

TEST(EventDetector, TranslatesPollFlags) {
  struct Case {
    int flags;
    Poll_action expected;
  };
  // POLLRDNORM alone and POLLIN with an unrecognised extra bit both map to nothing, and POLLERR
  // with POLLHUP reads as close rather than error.
  const Case cases[] = {
      {POLLIN, Poll_action::read},
      {POLLPRI, Poll_action::read},
      {POLLIN | POLLHUP, Poll_action::read},
      {POLLIN | POLLOUT, Poll_action::read},
      {POLLOUT, Poll_action::write},
      {POLLOUT | POLLHUP, Poll_action::write},
      {POLLHUP, Poll_action::close},
      {POLLERR, Poll_action::error},
      {POLLERR | POLLHUP, Poll_action::close},
      {POLLNVAL, Poll_action::error},
      {0, Poll_action::nothing},
      {0x8000 | POLLIN, Poll_action::nothing},
      {POLLRDNORM, Poll_action::nothing},
  };
  for (const Case& c : cases) {
    // std::hex prints the flags of a failing case in hexadecimal.
    EXPECT_EQ(Event_detector::translate_event(static_cast<std::int16_t>(c.flags)), c.expected) << std::hex << c.flags;
  }
}

TEST(EventDetector, RequestedActionsBecomePollEvents) {
  EXPECT_EQ(Event_detector::create_pollfd(7, Poll_action::read).events, POLLIN | POLLPRI);
  EXPECT_EQ(Event_detector::create_pollfd(7, Poll_action::write).events, POLLOUT);
  EXPECT_EQ(Event_detector::create_pollfd(7, Poll_action::read_or_write).events, POLLIN | POLLPRI | POLLOUT);
  EXPECT_EQ(Event_detector::create_pollfd(7, Poll_action::nothing).events, 0);
  EXPECT_EQ(Event_detector::create_pollfd(7, Poll_action::close).events, 0);
  EXPECT_STREQ(action_to_string(Poll_action::read_or_write), "read_or_write");
  EXPECT_STREQ(action_to_string(static_cast<Poll_action>(42)), "nothing");
}

TEST(EventDetector, NoUsableDescriptorMeansNoPoll) {
  Counting_calls calls;
  Event_detector detector(calls, 10);
  Tcp_pair pair;
  // Neither -1 nor 0 is a descriptor above 0, so neither request reaches poll.
  EXPECT_TRUE(detector.get_events({{-1, Poll_action::read}, {0, Poll_action::read_or_write}}).empty());
  EXPECT_TRUE(detector.get_events({{pair.server, Poll_action::nothing}}).empty());
  EXPECT_EQ(calls.polls, 0);
  // A socket asked for read with no data yet is polled once and answers empty after the 10 ms
  // time-out.
  EXPECT_TRUE(detector.get_events({{pair.server, Poll_action::read}}).empty());  // time-out
  EXPECT_EQ(calls.polls, 1);
}

TEST(EventDetector, PeerClosingWithUnreadDataIsReadFirstThenEndOfStream) {
  System_calls calls;
  Event_detector detector(calls, 1000);
  Communicator communicator(calls);
  Tcp_pair pair;
  ASSERT_EQ(::send(pair.client, "last words", 10, 0), 10);
  // The data is sent before the close, so at poll time both the data and the end of stream are
  // pending.
  pair.close_client();

  // The -1 entry is skipped, so only the server appears, and read_or_write with data pending comes
  // back as read.
  const auto events = detector.get_events({{pair.server, Poll_action::read_or_write}, {-1, Poll_action::read}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.at(pair.server), Poll_action::read);
  EXPECT_EQ(communicator.read_string(pair.server), "last words");
  // The second read finds the end of stream: an empty text with error number 0, not a failure.
  EXPECT_EQ(communicator.read_string(pair.server), "");
  EXPECT_EQ(calls.os_last_error(), 0);  // end of stream, not a failure
}

// A watched socket is polled for no event: its peer's end of stream stays
// unreported (it is no news once read), its peer's reset is reported.
TEST(EventDetector, WatchedSocketReportsOnlyAHangUpOrError) {
  Counting_calls calls;
  Event_detector detector(calls, 50);
  Tcp_pair pair;
  ::shutdown(pair.client, SHUT_WR);
  EXPECT_TRUE(detector.get_events({{pair.server, Poll_action::watch}}).empty());
  EXPECT_EQ(calls.polls, 1);
  // A linger that is on with a zero time makes the close send a reset, which poll reports unasked.
  linger option{1, 0};
  ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  pair.close_client();
  // The reset may take time to arrive, so the poll is repeated until the server appears in the
  // answer.
  EXPECT_TRUE(edge_testing::eventually(
      [&] { return detector.get_events({{pair.server, Poll_action::watch}}).count(pair.server) == 1; }));
  // Whatever flags the reset raises, they must translate to close, not error.
  EXPECT_EQ(detector.get_events({{pair.server, Poll_action::watch}}).at(pair.server), Poll_action::close);
  EXPECT_STREQ(action_to_string(Poll_action::watch), "watch");
}

TEST(EventDetector, PendingConnectionOrTimeOut) {
  System_calls calls;
  Event_detector detector(calls, 20);
  int port = 0;
  const int listener = edge_testing::listenOnLoopback(&port);
  // With no client yet, poll waits 20 ms and answers nothing; once a client connects, the listener
  // becomes readable.
  EXPECT_EQ(detector.poll_for_new_connections(listener), Poll_action::nothing);
  const int client = edge_testing::connectTo("127.0.0.1", port);
  EXPECT_EQ(detector.poll_for_new_connections(listener), Poll_action::read);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace tunnel_gate
