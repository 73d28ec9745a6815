// The outcome of asking for a client's backend connection: the status, the
// backend socket (owned here, so it is closed with the result unless the
// caller takes it) and the request it was made for.
#pragma once

#include "tunnelgate/backend/connection_status.h"
#include "tunnelgate/communicator/network_socket.h"
#include "tunnelgate/core/connect_request.h"

namespace tunnel_gate {

struct Backend_connection {
  Connection_status status = Connection_status::failed;
  Network_socket backend_socket;
  Connect_request request;
};

}  // namespace tunnel_gate
