/*
 * Reads request texts from client sockets and writes fixed HTTP status replies to them through the
 * System_calls layer. Each reply is a full status line followed by an empty header block, looked
 * up by code in a map built once in the constructor. send_message turns a code into its text and
 * sends it in a single non-blocking send that raises no SIGPIPE. read_message does a single
 * receive.
 */
#include "tunnelgate/communicator/communicator.h"

#include <sys/socket.h>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

Communicator::Communicator(System_calls& system_calls)
    : m_system_calls(system_calls),
      m_replies{
          {Http_reply::ok, "HTTP/1.1 200 OK\r\n\r\n"},
          {Http_reply::too_many_clients, "HTTP/1.1 503 Too many clients\r\n\r\n"},
          {Http_reply::bad_request, "HTTP/1.1 400 Bad Request\r\n\r\n"},
          {Http_reply::proxy_authentication_required, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
          {Http_reply::unauthorized, "HTTP/1.1 401 Unauthorized\r\n\r\n"},
          {Http_reply::internal_server_error, "HTTP/1.1 500 Internal Server Error\r\n\r\n"},
          {Http_reply::request_timeout, "HTTP/1.1 408 Request Timeout\r\n\r\n"},
      } {}

std::string Communicator::read_message(const Network_socket& socket) { return read_string(socket.get_fd()); }

bool Communicator::send_message(const Network_socket& socket, Http_reply code) {
  return send_string(socket.get_fd(), get_http_string(code));
}

bool Communicator::send_string(int fd, const std::string& text) {
  TG_INFO("Sending: %s", text.c_str());
  // Starting at the error value makes an invalid descriptor report failure without any send.
  ssize_t count = System_calls::error_value;
  if (m_system_calls.os_is_valid_fd(fd)) {
    count = m_system_calls.os_send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    TG_DEBUG("Wrote byte(s): %lld", static_cast<long long>(count));
  } else {
    TG_WARN("Invalid socket");
  }
  // A send of 10 of 20 bytes gives false, and so does an empty text, since the count must be at
  // least 1.
  return count >= 1 && static_cast<std::size_t>(count) == text.size();
}

std::string Communicator::read_string(int fd) {
  if (!m_system_calls.os_is_valid_fd(fd)) {
    TG_WARN("Read message: Invalid socket");
    return {};
  }
  std::string text = m_system_calls.os_recv(fd, 0);
  if (text.empty()) {
    // errno is taken right after the receive, before logging can change it.
    const int error_number = m_system_calls.os_last_error();
    TG_WARN("Read 0 bytes! errno: %d", error_number);
  }
  TG_DEBUG("Read byte(s): %lu", static_cast<unsigned long>(text.size()));
  return text;
}

std::string Communicator::get_http_string(Http_reply code) {
  const auto found = m_replies.find(code);
  if (found != m_replies.end()) return found->second;
  TG_WARN("No match for message: %d", static_cast<int>(code));
  // The constructor always puts the 500 text in the map, so this fallback lookup cannot throw.
  return m_replies.at(Http_reply::internal_server_error);
}

}  // namespace tunnel_gate
