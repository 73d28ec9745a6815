// The handle through which the program object and the client workers use the
// VI connector: the session, and per client a backend socket opened on behalf
// of the client's operation id.
#pragma once

#include <chrono>
#include <memory>

#include "tunnelgate/backend/backend_connection.h"
#include "tunnelgate/backend/https_backend_connector_impl.h"
#include "tunnelgate/communicator/system_calls.h"
#include "tunnelgate/core/connect_request.h"

namespace tunnel_gate {

class Https_backend_connector {
 public:
  explicit Https_backend_connector(System_calls& system_calls,
                                   std::chrono::milliseconds start_timeout = std::chrono::seconds(5));
  virtual ~Https_backend_connector() = default;
  Https_backend_connector(const Https_backend_connector&) = delete;
  Https_backend_connector& operator=(const Https_backend_connector&) = delete;

  // True when the VI session is started.
  virtual bool initialize_backend_connection();
  // The status and the backend socket, non-blocking like every descriptor of
  // the relay; the request fields are left for the caller. Called from many
  // workers at once.
  virtual Backend_connection connect_client_to_backend(const Connect_request& request);
  // Ends the VI session; harmless when repeated.
  virtual void close_connection();

 private:
  System_calls& m_system_calls;
  std::shared_ptr<Https_backend_connector_impl> m_impl;
};

}  // namespace tunnel_gate
