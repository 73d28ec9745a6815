/*
 * Reads and answers a client's CONNECT request. read_connect_msg polls the client socket for reads
 * until one receive returns bytes. It gives up with a 408 on time-out, end of stream or a failed
 * socket, and gives up silently on a non-read event or when the shared running flag drops.
 * evaluate then maps the parse result, and for a valid request the backend connector's status, to
 * one reply line and hands back the backend socket. A worker calls the two in that order, parsing
 * the message in between.
 */
#include "tunnelgate/core/client_authenticator.h"

#include <cerrno>
#include <map>

#include "tunnelgate/core/credential_mask.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

namespace {

// A failed send is only logged: the caller gives up on the client either way.
void send_request_timeout(const Network_socket& client_socket, Communicator& communicator) {
  if (!communicator.send_message(client_socket, Http_reply::request_timeout)) {
    TG_WARN("Could not send HTTP 408 to the client.");
  }
}

}  // namespace

std::string Client_authenticator::read_connect_msg(const Network_socket& client_socket,
                                                   Event_detector& event_detector, Communicator& communicator,
                                                   std::uint64_t timeout_ms, System_calls& system_calls,
                                                   const std::atomic<int>& running) {
  const std::map<int, Poll_action> requests{{client_socket.get_fd(), Poll_action::read}};
  const std::int64_t start = system_calls.get_current_time();
  std::string message;
  // Whatever the first non-empty receive holds is returned, even part of a request; the parser
  // judges it.
  while (message.empty()) {
    if (running.load() == 0) return {};
    // get_current_time is divided by 1,000,000 to get ms, so 2,500,000,000 elapsed gives 2500 ms,
    // which exceeds a timeout_ms of 2000; an elapsed time equal to the time-out still polls once
    // more.
    const auto elapsed_ms = static_cast<std::uint64_t>((system_calls.get_current_time() - start) / 1000000);
    if (timeout_ms != 0 && elapsed_ms > timeout_ms) {
      send_request_timeout(client_socket, communicator);
      return {};
    }
    // No entry for the client fd means the poll found nothing; the loop repeats the running and
    // time-out checks.
    const auto events = event_detector.get_events(requests);
    const auto found = events.find(client_socket.get_fd());
    if (found == events.end()) continue;
    // Any other action, such as an error or hang-up, ends the wait without a reply.
    if (found->second != Poll_action::read) {
      TG_INFO("Invalid event when polling for CONNECT message: %d", static_cast<int>(found->second));
      return {};
    }
    TG_DEBUG("Found a read event for CONNECT message");
    message = communicator.read_message(client_socket);
    if (message.empty()) {
      const int error = system_calls.os_last_error();
      // Transient errors retry the poll; the time-out still bounds the wait.
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
      // End of stream or a failed socket: no request will come. A client that
      // only half-closed may still read the 408.
      send_request_timeout(client_socket, communicator);
      return {};
    }
  }
  return message;
}

// invalid_oid gets 407 and any other non-valid result 400, without touching the backend. A valid
// request goes to the connector, whose status picks 200, 401 or 500.
Backend_connection Client_authenticator::evaluate(const Network_socket& client_socket, Communicator& communicator,
                                                  Https_backend_connector& backend_connector,
                                                  const Connect_request& request) {
  Backend_connection result;
  bool sent = false;
  if (request.result == Parse_result::invalid_oid) {
    TG_INFO("CONNECT message from client did not have valid OID!");
    sent = communicator.send_message(client_socket, Http_reply::proxy_authentication_required);
  } else if (request.result != Parse_result::valid) {
    TG_INFO("Invalid CONNECT message from client!");
    sent = communicator.send_message(client_socket, Http_reply::bad_request);
  } else {
    TG_INFO("Trying to connect to backend with: oid: %s, address: %s, port: %s", request.oid.c_str(),
            shown_host(request.address).c_str(), std::to_string(request.port).c_str());
    Backend_connection connection = backend_connector.connect_client_to_backend(request);
    result.status = connection.status;
    result.backend_socket = std::move(connection.backend_socket);
    switch (result.status) {
      case Connection_status::connected:
        TG_INFO("Client accepted.");
        sent = communicator.send_message(client_socket, Http_reply::ok);
        break;
      case Connection_status::not_allowed:
        TG_INFO("Client is not authorized to connect to backend.");
        sent = communicator.send_message(client_socket, Http_reply::unauthorized);
        break;
      default:
        TG_WARN("VI-connector cannot establish connection to backend!");
        sent = communicator.send_message(client_socket, Http_reply::internal_server_error);
        break;
    }
  }
  // The request is returned in every case, so a rejected one can still be reported.
  result.request = request;
  // A failed send does not change the result; it is only logged.
  TG_DEBUG("send_message returned: %d", sent ? 1 : 0);
  return result;
}

}  // namespace tunnel_gate
