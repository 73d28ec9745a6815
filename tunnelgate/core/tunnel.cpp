#include "tunnelgate/core/tunnel.h"

#include <sys/socket.h>

#include <cerrno>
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
                         std::shared_ptr<Client_diagnostic_data> diagnostic_data, int max_pipe_size) {
  m_client_socket = std::move(client_socket);
  m_backend_socket = std::move(backend_socket);
  m_diagnostic_data = std::move(diagnostic_data);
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
  if (m_draining) {
    const int fd = open_socket().get_fd();
    if (fd != -1) events.emplace(fd, Poll_action::read);
    return events;
  }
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
  if (m_draining && event == Poll_action::read) {
    drain(side);
    return;
  }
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
      TG_TRACE("Tunnel closed from %s side", side_name(side));
      close_one_end_of_tunnel(side);
      break;
    case Poll_action::nothing:
      break;
    default:
      TG_INFO("Error in tunnel related to %s", side_name(side));
      close_one_end_of_tunnel(side);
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
    close_one_end_of_tunnel(side);
  } else if (count == 0) {
    TG_INFO("Read empty message: tunnel closed from %s side", name);
    close_one_end_of_tunnel(side);
  } else {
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
    close_one_end_of_tunnel(side);
    return;
  }
  const std::int64_t now = m_system_calls.get_current_time();
  m_latest_transfer.store(now, std::memory_order_relaxed);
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

bool Tunnel::is_open() {
  const bool client_open = m_client_socket.get_fd() != -1;
  const bool backend_open = m_backend_socket.get_fd() != -1;
  if (client_open && backend_open) return m_open;
  if (!client_open && !backend_open) return false;
  if (!m_open) return false;
  if (m_draining) return true;
  // One side closed: open while the bytes it sent are still on their way.
  const Buffer* from_closed_side = client_open ? m_backend_to_client.get() : m_client_to_backend.get();
  if (from_closed_side != nullptr && !from_closed_side->is_empty()) return true;
  start_draining();
  return true;
}

void Tunnel::start_draining() {
  // The FIN goes out after the bytes already queued on the socket.
  ::shutdown(open_socket().get_fd(), SHUT_WR);
  m_draining = true;
}

void Tunnel::drain(Side side) {
  Network_socket& socket = side == client_side ? m_client_socket : m_backend_socket;
  if (socket.get_fd() == -1) return;
  // Bounded per pass, so that a peer that never stops sending cannot keep the
  // loop from looking at the action.
  for (int reads = 0; reads < 64; ++reads) {
    const std::string bytes = m_system_calls.os_recv(socket.get_fd(), MSG_DONTWAIT);
    if (!bytes.empty()) continue;
    const int error = m_system_calls.os_last_error();
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    TG_INFO("Read empty message: tunnel closed from %s side", side_name(side));
    close_one_end_of_tunnel(side);
    return;
  }
}

void Tunnel::close() {
  m_draining = false;
  close_one_end_of_tunnel(client_side);
  close_one_end_of_tunnel(backend_side);
  TG_DEBUG("Closed tunnel.");
}

}  // namespace tunnel_gate
