/*
 * Answers the diagnostics service's measurement requests for one data identifier with the proxy's
 * snapshot. serve_stream registers the identifier and, for each matching read, calls
 * snapshot_for_read. That raises a diagnostic request and waits up to the data time-out for the
 * main loop to call provide_data; a snapshot counter tells a new snapshot from the stored one.
 * wake, called by shutdown, ends that wait early.
 */
#include "proxy_support/diagnostic_client.h"

#include "diagnostic_messages.pb.h"
#include "diagnostic_services.grpc.pb.h"

namespace tunnel_gate {

namespace dm = diagnostic_messages::V0;

Diagnostic_client::Diagnostic_client(std::string endpoint, Signal_handler& signal_handler,
                                     std::chrono::milliseconds client_timeout,
                                     std::chrono::milliseconds second_timeout, std::uint64_t data_identifier)
    : Grpc_base_client(std::move(endpoint), client_timeout),
      m_signal_handler(signal_handler),
      m_data_timeout(second_timeout),
      m_data_identifier(data_identifier) {}

Diagnostic_client::~Diagnostic_client() { shutdown(); }

void Diagnostic_client::provide_data(const Diagnostic_info& info) {
  {
    std::lock_guard lock(m_mutex);
    m_last_snapshot = info.bytes;
    // The counter, not the bytes, tells a waiting read that a snapshot arrived, so a snapshot
    // equal to the previous one still ends the wait.
    ++m_snapshots;
  }
  m_data_arrived.notify_all();
}

void Diagnostic_client::wake() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_data_arrived.notify_all();
}

std::vector<std::uint8_t> Diagnostic_client::snapshot_for_read() {
  std::unique_lock lock(m_mutex);
  // Taken under the lock before the request is raised, so a provide_data arriving right afterwards
  // counts as new.
  const std::uint64_t seen = m_snapshots;
  // Only a running main loop is asked; a suspended one keeps its action.
  if (m_signal_handler.get_action() == Signal_handler::normal_operation && Signal_handler::request_diagnostics()) {
    // On time-out or stop the last stored snapshot answers, empty before the first, and the raised
    // request stays for the main loop.
    m_data_arrived.wait_for(lock, m_data_timeout, [&] { return m_snapshots != seen || m_stopping; });
  }
  return m_last_snapshot;
}

void Diagnostic_client::serve_stream(const std::shared_ptr<grpc::Channel>& channel, grpc::ClientContext& context) {
  auto stub = diagnostic_services::V0::DiagnosticService::NewStub(channel);
  const auto stream = stub->RegisterMeasurementStream(&context);
  dm::MeasurementIotToPlatformMsg registration;
  registration.mutable_registration_req()->add_dids(m_data_identifier);
  stream->Write(registration);
  dm::MeasurementPlatformToIotMsg message;
  while (stream->Read(&message)) {
    // Other messages and other identifiers are skipped without an answer.
    if (!message.has_measurement_req() || message.measurement_req().did() != m_data_identifier) continue;
    const std::vector<std::uint8_t> snapshot = snapshot_for_read();
    dm::MeasurementIotToPlatformMsg answer;
    answer.mutable_measurement_resp()->set_did(m_data_identifier);
    answer.mutable_measurement_resp()->set_unique_request_id(message.measurement_req().unique_request_id());
    answer.mutable_measurement_resp()->set_payload(std::string(snapshot.begin(), snapshot.end()));
    stream->Write(answer);
  }
  stream->Finish();
}

}  // namespace tunnel_gate
