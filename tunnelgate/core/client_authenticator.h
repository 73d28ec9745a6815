// Waits for a client's CONNECT request and judges it: a reply for every
// request that was read, and the backend connection when it is granted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tunnelgate/backend/backend_connection.h"
#include "tunnelgate/backend/https_backend_connector.h"
#include "tunnelgate/communicator/communicator.h"
#include "tunnelgate/communicator/event_detector.h"
#include "tunnelgate/communicator/network_socket.h"
#include "tunnelgate/communicator/system_calls.h"
#include "tunnelgate/core/connect_request.h"

namespace tunnel_gate {

class Client_authenticator {
 public:
  // The first receive of the client, empty when none arrived: after the
  // time-out (timeout_ms 0: none) with a 408 attempted, at once when the
  // client ended its stream or the socket failed (408 attempted too), and
  // without a reply once `running` drops to 0.
  static std::string read_connect_msg(const Network_socket& client_socket, Event_detector& event_detector,
                                      Communicator& communicator, std::uint64_t timeout_ms,
                                      System_calls& system_calls, const std::atomic<int>& running);
  // Sends exactly one status line.
  static Backend_connection evaluate(const Network_socket& client_socket, Communicator& communicator,
                                     Https_backend_connector& backend_connector, const Connect_request& request);
};

}  // namespace tunnel_gate
