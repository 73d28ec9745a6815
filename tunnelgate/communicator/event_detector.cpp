/*
 * Wraps poll() for the relay. A caller passes a map from descriptor to wanted action. The map
 * becomes a pollfd list, which is polled through the System_calls layer with a fixed time-out and
 * turned back into a map of one action per descriptor. translate_event picks a single action by
 * priority: readable, then writable, then hangup, error and invalid descriptor.
 * poll_for_new_connections does the same for one listening socket, and pause polls no descriptors
 * for the time-out.
 */
#include "tunnelgate/communicator/event_detector.h"

#include <vector>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

// nothing breaks out of the switch, and any value outside the enumerators also gets "nothing".
const char* action_to_string(Poll_action action) {
  switch (action) {
    case Poll_action::read: return "read";
    case Poll_action::write: return "write";
    case Poll_action::read_or_write: return "read_or_write";
    case Poll_action::close: return "close";
    case Poll_action::error: return "error";
    case Poll_action::watch: return "watch";
    case Poll_action::nothing: break;
  }
  return "nothing";
}

Event_detector::Event_detector(System_calls& system_calls, int poll_timeout_ms)
    : m_system_calls(system_calls), m_poll_timeout_ms(poll_timeout_ms) {}

pollfd Event_detector::create_pollfd(int fd, Poll_action action) {
  pollfd entry{};
  entry.fd = fd;
  switch (action) {
    // POLLPRI is asked for along with POLLIN, so urgent data also counts as readable.
    case Poll_action::read: entry.events = POLLIN | POLLPRI; break;
    case Poll_action::write: entry.events = POLLOUT; break;
    case Poll_action::read_or_write: entry.events = POLLIN | POLLPRI | POLLOUT; break;
    // These ask for no events, yet poll still reports POLLHUP, POLLERR and POLLNVAL for such an
    // entry.
    case Poll_action::nothing:
    case Poll_action::watch: break;
    default: TG_WARN("Invalid poll action: %d", static_cast<int>(action)); break;
  }
  return entry;
}

Poll_action Event_detector::translate_event(std::int16_t flags) {
  TG_TRACE("Received event flags: %x", static_cast<unsigned>(static_cast<std::uint16_t>(flags)));
  // revents is a signed short, so a value with its top bit set reads as negative and is refused.
  if (flags < 0) {
    TG_WARN("Negative event flag");
    return Poll_action::nothing;
  }
  // Readability wins over hangup: flags POLLIN|POLLHUP give read, so pending data is drained
  // before the close is seen.
  if ((flags & (POLLIN | POLLPRI)) != 0) {
    TG_TRACE("Data available to read");
    return Poll_action::read;
  }
  if ((flags & POLLOUT) != 0) {
    TG_TRACE("Socket is ready for writing");
    return Poll_action::write;
  }
  if (flags == 0) {
    TG_DEBUG("No event detected for this socket");
    return Poll_action::nothing;
  }
  if ((flags & POLLHUP) != 0) {
    TG_DEBUG("Socket closed from the other end");
    return Poll_action::close;
  }
  if ((flags & POLLERR) != 0) {
    TG_INFO("Error reported by socket");
    return Poll_action::error;
  }
  if ((flags & POLLNVAL) != 0) {
    TG_INFO("Socket already closed, or was never opened.");
    return Poll_action::error;
  }
  TG_INFO("Unknown event during poll: %d", static_cast<int>(flags));
  return Poll_action::nothing;
}

Poll_action Event_detector::poll_for_new_connections(int listening_fd) {
  const std::vector<pollfd> answered =
      m_system_calls.os_poll({create_pollfd(listening_fd, Poll_action::read)}, m_poll_timeout_ms);
  TG_DEBUG("Number of events returned from poll(): %d", static_cast<int>(answered.size()));
  if (answered.empty()) return Poll_action::nothing;
  return translate_event(answered.front().revents);
}

void Event_detector::pause() { m_system_calls.os_poll({}, m_poll_timeout_ms); }

std::map<int, Poll_action> Event_detector::get_events(const std::map<int, Poll_action>& requests) {
  m_entries.clear();
  for (const auto& [fd, action] : requests) {
    // Descriptors below 1, such as 0 or -1 placeholders, are never polled.
    if (fd < 1) continue;
    const pollfd entry = create_pollfd(fd, action);
    // An entry is kept when it asks for events, or when its action is watch and it is polled only
    // for hangup and error conditions; nothing entries are dropped.
    if (entry.events != 0 || action == Poll_action::watch) m_entries.push_back(entry);
  }
  std::map<int, Poll_action> events;
  // With nothing to poll, the call returns at once instead of waiting out the time-out.
  if (m_entries.empty()) return events;
  // The buffer goes through the layer and comes back, so that its capacity
  // stays for the next call.
  m_entries = m_system_calls.os_poll(std::move(m_entries), m_poll_timeout_ms);
  TG_DEBUG("get_events:: Number of events returned from poll(): %d", static_cast<int>(m_entries.size()));
  for (const pollfd& entry : m_entries) {
    // Entries with no returned event are left out, so the result holds only descriptors on which
    // something happened.
    if (entry.revents > 0 && entry.fd >= 1) events.emplace_hint(events.end(), entry.fd, translate_event(entry.revents));
  }
  return events;
}

}  // namespace tunnel_gate
