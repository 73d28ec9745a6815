#include "tunnelgate/core/tunnel.h"

#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

namespace {

const char* side_name(int side) { return side == 0 ? "client" : "backend"; }

constexpr std::int64_t queue_unknown = std::numeric_limits<std::int64_t>::max();

}  // namespace

Tunnel::Tunnel(System_calls& system_calls)
    : Tunnel(system_calls, std::make_shared<Buffer>(system_calls), std::make_shared<Buffer>(system_calls)) {}

Tunnel::Tunnel(System_calls& system_calls, std::shared_ptr<Buffer> client_to_backend,
               std::shared_ptr<Buffer> backend_to_client)
    : m_system_calls(system_calls),
      m_client_to_backend(std::move(client_to_backend)),
      m_backend_to_client(std::move(backend_to_client)) {}

Tunnel::~Tunnel() { close(); }

bool Tunnel::init_tunnel(Network_socket client_socket, Network_socket backend_socket,
                         std::shared_ptr<Client_diagnostic_data> diagnostic_data, int max_pipe_size,
                         std::int64_t idle_timeout_ns) {
  m_client_socket = std::move(client_socket);
  m_backend_socket = std::move(backend_socket);
  m_diagnostic_data = std::move(diagnostic_data);
  m_idle_timeout_ns = idle_timeout_ns;
  m_client_shut = false;
  m_backend_shut = false;
  m_client_failed = false;
  m_backend_failed = false;
  m_client_hung_up = false;
  m_backend_hung_up = false;
  m_survivor_queued = queue_unknown;
  m_ending_since = 0;
  m_latest_movement = m_system_calls.get_current_time();
  // Held apart from the stream, an urgent byte would stop the relay in front
  // of it: in line it is relayed as any other byte.
  for (const Network_socket* socket : {&m_client_socket, &m_backend_socket}) {
    if (m_system_calls.os_set_oob_inline(socket->get_fd()) == System_calls::error_value) {
      TG_WARN("Could not set urgent data to be received in line!");
    }
  }
  const bool client_to_backend_ready =
      m_client_to_backend &&
      m_client_to_backend->init(m_client_socket.get_fd(), m_backend_socket.get_fd(), max_pipe_size);
  const bool backend_to_client_ready =
      client_to_backend_ready && m_backend_to_client &&
      m_backend_to_client->init(m_backend_socket.get_fd(), m_client_socket.get_fd(), max_pipe_size);
  if (backend_to_client_ready) {
    m_open = true;
    return true;
  }
  TG_WARN("Could not initialize tunnel correctly.");
  close();
  return false;
}

bool Tunnel::ended_both_ways(Side side) {
  const Buffer* incoming = from(side);
  return shut(side) && (hung_up(side) || (incoming != nullptr && incoming->source_ended()));
}

// A failed side is only read, and only while the other side can take its
// bytes. After a failure the other side is never read (its incoming buffer is
// closed), and once it has hung up it is not polled at all. A socket whose
// incoming buffer is only full is not watched: its failure is found once
// there is room to read again.
Poll_action Tunnel::detect_relevant_event(Side side) {
  if (socket_of(side).get_fd() == -1) {
    TG_INFO("Socket is invalid, no events will be fetched.");
    return Poll_action::nothing;
  }
  const Buffer& outgoing = *toward(side);
  const Buffer& incoming = *from(side);
  if (failed(side)) return incoming.is_full() ? Poll_action::nothing : Poll_action::read;
  if (hung_up(side)) return Poll_action::nothing;
  if (!outgoing.is_empty()) return incoming.is_full() ? Poll_action::write : Poll_action::read_or_write;
  if (!incoming.is_full()) return Poll_action::read;
  const bool watched = any_failed() || (incoming.source_ended() && !shut(side));
  return watched ? Poll_action::watch : Poll_action::nothing;
}

std::map<int, Poll_action> Tunnel::get_relevant_events() {
  std::map<int, Poll_action> events;
  if (!m_client_to_backend || !m_backend_to_client) return events;
  const Poll_action backend = detect_relevant_event(backend_side);
  if (backend == Poll_action::nothing) {
    TG_DEBUG("No event to add for backend socket.");
  } else if (events.emplace(m_backend_socket.get_fd(), backend).second) {
    TG_TRACE("Event added for backend socket: %d", static_cast<int>(backend));
  } else {
    TG_INFO("Failed to add event to the event map for backend socket.");
  }
  const Poll_action client = detect_relevant_event(client_side);
  if (client == Poll_action::nothing) {
    TG_DEBUG("No event to add for client socket.");
  } else if (events.emplace(m_client_socket.get_fd(), client).second) {
    TG_TRACE("Event added for client socket: %d", static_cast<int>(client));
  } else {
    TG_INFO("Failed to add event to the event map for client socket.");
  }
  return events;
}

void Tunnel::execute(const std::map<int, Poll_action>& events) {
  if (events.empty()) TG_DEBUG("Poll for tunnel returned empty list of events!");
  for (const auto& [fd, event] : events) {
    if (m_client_socket.get_fd() == -1 && m_backend_socket.get_fd() == -1) return;  // ended by failures
    if (fd == -1) {
      TG_INFO("Socket_fd is not recognised!");
    } else if (fd == m_client_socket.get_fd()) {
      take_action(event, client_side);
    } else if (fd == m_backend_socket.get_fd()) {
      take_action(event, backend_side);
    } else {
      TG_INFO("Socket_fd is not recognised!");
    }
  }
  // Also after a poll that found nothing: an acknowledgement is no event.
  end_survivor_once_acknowledged();
}

void Tunnel::take_action(Poll_action event, Side side) {
  const bool client = side == client_side;
  switch (event) {
    case Poll_action::read:
      if (client) {
        read_from_socket(m_client_socket, side_name(side), side, m_client_to_backend.get());
        report_client_read_event();
      } else {
        read_from_socket(m_backend_socket, side_name(side), side, m_backend_to_client.get());
      }
      break;
    case Poll_action::write:
      if (client) {
        write_to_socket(m_client_socket, side_name(side), side, m_backend_to_client.get());
      } else {
        write_to_socket(m_backend_socket, side_name(side), side, m_client_to_backend.get());
      }
      break;
    case Poll_action::close:
      // Only a socket that ended both ways cleanly hangs up without a failure.
      TG_TRACE("Tunnel closed from %s side", side_name(side));
      if (any_failed() && !failed(side)) {
        survivor_hung_up(side);
      } else if (!ended_both_ways(side)) {
        fail(side);
      }
      break;
    case Poll_action::nothing:
      break;
    default:
      TG_INFO("Error in tunnel related to %s", side_name(side));
      fail(side);
      break;
  }
}

void Tunnel::read_from_socket(Network_socket& socket, const char* name, Side side, Buffer* buffer) {
  if (socket.get_fd() == -1) {
    TG_WARN("Tried to read from closed socket!");
    return;
  }
  if (buffer == nullptr) {
    TG_WARN("Buffer was nullptr, can't read from socket!");
    return;
  }
  const std::int64_t count = buffer->read_from_socket(socket.get_fd());
  if (count == Buffer::no_progress) return;
  if (count < 0) {
    TG_INFO("Error when reading from %s", name);
    fail(side, true);
  } else if (count == 0 && failed(side)) {
    TG_DEBUG("Read everything the failed %s held", name);
    close_one_end_of_tunnel(side);
  } else if (count == 0) {
    TG_INFO("Read empty message: tunnel closed from %s side", name);
    if (m_ending_since == 0) m_ending_since = m_system_calls.get_current_time();
    end_direction_once_delivered(side == client_side ? backend_side : client_side);
  } else {
    m_latest_movement = m_system_calls.get_current_time();
    TG_DEBUG("Transferred %d bytes from %s", static_cast<int>(count), name);
  }
}

void Tunnel::write_to_socket(Network_socket& socket, const char* name, Side side, Buffer* buffer) {
  if (buffer == nullptr) {
    TG_WARN("Buffer was nullptr, can't write to socket!");
    return;
  }
  if (buffer->is_empty()) {
    TG_WARN("Tried to write from an empty buffer!");
    return;
  }
  if (socket.get_fd() == -1) {
    TG_WARN("Tried to write to closed socket!");
    return;
  }
  const std::int64_t count = buffer->write_to_socket(socket.get_fd());
  if (count == Buffer::no_progress) return;
  if (count < 1) {
    TG_INFO("Error when writing to %s", name);
    fail(side);
    return;
  }
  const std::int64_t now = m_system_calls.get_current_time();
  m_latest_movement = now;
  m_latest_transfer.store(now, std::memory_order_relaxed);
  end_direction_once_delivered(side);
  if (m_diagnostic_data) {
    TG_DEBUG("Transferred %d bytes to %s", static_cast<int>(count), name);
    m_diagnostic_data->report_data_transfer(count, side == backend_side, now);
  } else {
    TG_WARN("Cannot provide data for bandwidth estimation!");
  }
}

void Tunnel::report_client_read_event() {
  if (m_diagnostic_data) {
    m_diagnostic_data->report_client_read();
  } else {
    TG_WARN("Diag data is nullptr. Cannot provide data for latency estimation!");
  }
}

// Closing a side drops the bytes that were still waiting for it. After a
// failure a socket ends with a reset, unless it ended both ways cleanly: a
// reset could then only throw away what it still holds to send.
void Tunnel::close_one_end_of_tunnel(Side side) {
  if (Buffer* buffer = toward(side)) buffer->close_pipe();
  TG_DEBUG("Closing %s socket", side_name(side));
  if (failed(side) || (any_failed() && !ended_both_ways(side))) {
    socket_of(side).reset_and_close();
  } else {
    socket_of(side).shutdown_and_close();
  }
}

void Tunnel::end_direction_once_delivered(Side destination) {
  Buffer* buffer = toward(destination);
  // A side that outlives a failure is reset, never shut: its peer would take
  // the end of stream for a clean one.
  if (any_failed() || shut(destination) || buffer == nullptr || !buffer->source_ended() || !buffer->is_empty()) return;
  TG_DEBUG("Shutting down the write side of the %s socket", side_name(destination));
  // The end of stream goes out after the bytes already queued on the socket.
  if (m_system_calls.os_shutdown_write(socket_of(destination).get_fd()) == System_calls::error_value) {
    TG_INFO("Error when writing to %s", side_name(destination));
    fail(destination);
    return;
  }
  shut(destination) = true;
  buffer->close_pipe();
}

void Tunnel::fail(Side side, bool drained) {
  if (!any_failed()) {
    // The other side gets the idle time-out from now on to take its bytes.
    m_latest_movement = m_system_calls.get_current_time();
    if (m_ending_since == 0) m_ending_since = m_latest_movement;
  }
  const Side other = side == client_side ? backend_side : client_side;
  // Its bytes have nowhere to go: the other side is gone or failed too.
  const bool other_gone = socket_of(other).get_fd() == -1 || failed(other);
  const Buffer* incoming = from(side);
  const bool nothing_to_read =
      drained || failed(side) || other_gone || incoming == nullptr || incoming->source_ended();
  failed(side) = true;
  if (nothing_to_read) {
    close_one_end_of_tunnel(side);
  } else if (Buffer* outgoing = toward(side)) {
    // Nothing more can go to it, so nothing more is read for it; what its
    // socket still holds is read and relayed.
    outgoing->close_pipe();
  }
  if (other_gone) {
    if (socket_of(other).get_fd() != -1) close_one_end_of_tunnel(other);
    return;
  }
  end_survivor_once_acknowledged();
}

// After the other side failed, a hang-up is this side's peer ending after
// the proxy ended toward it, which cuts nothing still queued for it; or a
// reset, after which nothing more reaches its peer.
void Tunnel::survivor_hung_up(Side side) {
  if (!fail_on_error(side)) hung_up(side) = true;
}

bool Tunnel::fail_on_error(Side side) {
  if (m_system_calls.os_getsockopt(socket_of(side).get_fd(), SO_ERROR) == 0) return false;
  TG_INFO("Error in tunnel related to %s", side_name(side));
  fail(side);
  return true;
}

void Tunnel::end_survivor_once_acknowledged() {
  if (!any_failed()) return;
  // A failed side that is still read may have bytes for the other one.
  for (const Side side : {client_side, backend_side}) {
    if (failed(side) && socket_of(side).get_fd() != -1) return;
  }
  for (const Side side : {client_side, backend_side}) {
    const int fd = socket_of(side).get_fd();
    if (fd == -1) continue;
    if (const Buffer* buffer = toward(side); buffer != nullptr && !buffer->is_empty()) return;
    const std::int64_t queued = m_system_calls.os_send_queue_size(fd);
    // Not polled since it hung up, so its peer's reset shows only here:
    // nothing queued reaches that peer any more.
    if (queued > 0 && hung_up(side) && fail_on_error(side)) return;
    if (queued > 0) {
      if (queued < m_survivor_queued) m_latest_movement = m_system_calls.get_current_time();
      m_survivor_queued = queued;
      return;
    }
    TG_DEBUG("Every byte for the %s is acknowledged", side_name(side));
    close_one_end_of_tunnel(side);
  }
}

bool Tunnel::ending_and_idle() {
  if (m_ending_since == 0) return false;
  const std::int64_t idle_since = std::max(m_ending_since, m_latest_movement);
  if (m_system_calls.get_current_time() - idle_since < m_idle_timeout_ns) return false;
  if (any_failed()) {
    TG_INFO("Tunnel with a failed side moved nothing for the idle time-out, closing it.");
  } else {
    TG_INFO("Half-closed tunnel moved nothing for the idle time-out, closing it.");
  }
  return true;
}

bool Tunnel::is_open() {
  if (!m_open || (m_client_socket.get_fd() == -1 && m_backend_socket.get_fd() == -1)) return false;
  if (m_client_shut && m_backend_shut) return false;
  return !ending_and_idle();
}

void Tunnel::close() {
  close_one_end_of_tunnel(client_side);
  close_one_end_of_tunnel(backend_side);
  TG_DEBUG("Closed tunnel.");
}

}  // namespace tunnel_gate
