/*
 * Serves the diagnostic gRPC service on a loopback port chosen at start. The builder writes the
 * bound port into m_port, and the service drains each registration stream until the client ends
 * it. The destructor shuts the server down with a one-second deadline.
 */
#include "bench/tunnelgate_relay/diagnostics_endpoint.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>

#include "diagnostic_messages.pb.h"
#include "diagnostic_services.grpc.pb.h"

namespace bench {

class Diagnostics_endpoint::Service final : public diagnostic_services::V0::DiagnosticService::Service {
 public:
  grpc::Status RegisterMeasurementStream(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<diagnostic_messages::V0::MeasurementPlatformToIotMsg,
                               diagnostic_messages::V0::MeasurementIotToPlatformMsg>* stream) override {
    diagnostic_messages::V0::MeasurementIotToPlatformMsg message;
    // Reads and discards every message and never writes one, so the stream stays open until the
    // client closes it or the server shuts down.
    while (stream->Read(&message)) {
    }
    return grpc::Status::OK;
  }
};

// m_service is declared before m_server, so the service is destroyed after the server that uses
// it.
Diagnostics_endpoint::Diagnostics_endpoint() : m_service(std::make_unique<Service>()) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
  builder.RegisterService(m_service.get());
  m_server = builder.BuildAndStart();
  // A failed start leaves m_port at 0, which address() turns into an empty string.
  if (!m_server) m_port = 0;
}

Diagnostics_endpoint::~Diagnostics_endpoint() {
  // Open streams are cancelled at the deadline.
  if (m_server) m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::string Diagnostics_endpoint::address() const {
  return m_port == 0 ? std::string() : "127.0.0.1:" + std::to_string(m_port);
}

}  // namespace bench
