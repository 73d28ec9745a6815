// Turns a set of sockets, each with what to watch on it, into one poll with a
// fixed time-out, and the returned flags into a small set of actions.
#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <vector>

#include "tunnelgate/communicator/poll_action.h"
#include "tunnelgate/communicator/system_calls.h"

namespace tunnel_gate {

class Event_detector {
 public:
  Event_detector(System_calls& system_calls, int poll_timeout_ms);
  virtual ~Event_detector() = default;
  Event_detector(const Event_detector&) = delete;
  Event_detector& operator=(const Event_detector&) = delete;

  // `nothing` after the poll time-out.
  virtual Poll_action poll_for_new_connections(int listening_fd);
  // Only descriptors with an event appear in the answer; no poll at all when
  // no request has a descriptor above 0. A descriptor asked for `nothing` is
  // left out of the poll, one asked for `watch` is polled for no event.
  virtual std::map<int, Poll_action> get_events(const std::map<int, Poll_action>& requests);
  // Waits one poll time-out watching nothing: for a caller that has nothing
  // to poll for yet has to look again (a send queue that drains is no event).
  void pause();

  static pollfd create_pollfd(int fd, Poll_action action);
  // Readable wins over a hang-up and over writable, so a close is seen by the
  // next read and `read_or_write` is never an answer.
  static Poll_action translate_event(std::int16_t flags);

 private:
  System_calls& m_system_calls;
  int m_poll_timeout_ms;
  std::vector<pollfd> m_entries;  // reused by every poll of the owning thread
};

}  // namespace tunnel_gate
