#include "tunnelgate/core/tunnel.h"

#include <algorithm>
#include <utility>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

namespace {

const char* side_name(int side) { return side == 0 ? "client" : "backend"; }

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
  m_half_closed_at = 0;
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

Poll_action Tunnel::detect_relevant_event(const Network_socket& socket, const Buffer& outgoing,
                                          const Buffer& incoming) {
  if (socket.get_fd() == -1) {
    TG_INFO("Socket is invalid, no events will be fetched.");
    return Poll_action::nothing;
  }
  if (outgoing.is_empty()) return incoming.is_full() ? Poll_action::nothing : Poll_action::read;
  return incoming.is_full() ? Poll_action::write : Poll_action::read_or_write;
}

std::map<int, Poll_action> Tunnel::get_relevant_events() {
  std::map<int, Poll_action> events;
  if (!m_client_to_backend || !m_backend_to_client) return events;
  const Poll_action backend = detect_relevant_event(m_backend_socket, *m_client_to_backend, *m_backend_to_client);
  if (backend == Poll_action::nothing) {
    TG_DEBUG("No event to add for backend socket.");
  } else if (events.emplace(m_backend_socket.get_fd(), backend).second) {
    TG_TRACE("Event added for backend socket: %d", static_cast<int>(backend));
  } else {
    TG_INFO("Failed to add event to the event map for backend socket.");
  }
  const Poll_action client = detect_relevant_event(m_client_socket, *m_backend_to_client, *m_client_to_backend);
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
  if (events.empty()) {
    TG_DEBUG("Poll for tunnel returned empty list of events!");
    return;
  }
  for (const auto& [fd, event] : events) {
    if (m_client_socket.get_fd() == -1 && m_backend_socket.get_fd() == -1) return;  // ended by a failure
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
      // A hang-up with nothing left to read: both directions of the socket
      // are down, so nothing more can be delivered either way.
      TG_TRACE("Tunnel closed from %s side", side_name(side));
      close();
      break;
    case Poll_action::nothing:
      break;
    default:
      TG_INFO("Error in tunnel related to %s", side_name(side));
      close();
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
    close();
  } else if (count == 0) {
    TG_INFO("Read empty message: tunnel closed from %s side", name);
    if (m_half_closed_at == 0) m_half_closed_at = m_system_calls.get_current_time();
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
    close();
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

void Tunnel::close_one_end_of_tunnel(Side side) {
  if (side == backend_side) {
    if (m_client_to_backend) m_client_to_backend->close_pipe();
    TG_DEBUG("Closing backend socket");
    m_backend_socket.shutdown_and_close();
  } else {
    if (m_backend_to_client) m_backend_to_client->close_pipe();
    TG_DEBUG("Closing client socket");
    m_client_socket.shutdown_and_close();
  }
}

void Tunnel::end_direction_once_delivered(Side destination) {
  const bool to_client = destination == client_side;
  Buffer* toward = to_client ? m_backend_to_client.get() : m_client_to_backend.get();
  bool& shut = to_client ? m_client_shut : m_backend_shut;
  if (shut || toward == nullptr || !toward->source_ended() || !toward->is_empty()) return;
  Network_socket& socket = to_client ? m_client_socket : m_backend_socket;
  TG_DEBUG("Shutting down the write side of the %s socket", side_name(destination));
  // The end of stream goes out after the bytes already queued on the socket.
  if (m_system_calls.os_shutdown_write(socket.get_fd()) == System_calls::error_value) {
    TG_INFO("Error when writing to %s", side_name(destination));
    close();
    return;
  }
  shut = true;
  toward->close_pipe();
}

bool Tunnel::half_closed_and_idle() {
  if (m_half_closed_at == 0) return false;
  const std::int64_t idle_since = std::max(m_half_closed_at, m_latest_movement);
  if (m_system_calls.get_current_time() - idle_since < m_idle_timeout_ns) return false;
  TG_INFO("Half-closed tunnel moved nothing for the idle time-out, closing it.");
  return true;
}

bool Tunnel::is_open() {
  if (!m_open || m_client_socket.get_fd() == -1 || m_backend_socket.get_fd() == -1) return false;
  if (m_client_shut && m_backend_shut) return false;
  return !half_closed_and_idle();
}

void Tunnel::close() {
  close_one_end_of_tunnel(client_side);
  close_one_end_of_tunnel(backend_side);
  TG_DEBUG("Closed tunnel.");
}

}  // namespace tunnel_gate
