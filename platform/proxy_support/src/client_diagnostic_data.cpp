/*
 * Each method holds the record's mutex for its whole body, so a worker's reports never interleave
 * with a snapshot's values() copy. reset starts a record over when it is handed out.
 * report_connection_start then sets the oid and both times, and each transfer adds to one counter
 * and moves latest_transfer.
 */
#include "proxy_support/client_diagnostic_data.h"

namespace tunnel_gate {

void Client_diagnostic_data::report_connection_start(const Connect_request& request, std::int64_t time,
                                                     bool connected) {
  std::lock_guard lock(m_mutex);
  m_values.oid = request.oid;
  m_values.connected = connected;
  m_values.connection_start = time;
  m_values.latest_transfer = time;
}

void Client_diagnostic_data::report_data_transfer(std::int64_t bytes, bool toward_backend, std::int64_t time) {
  std::lock_guard lock(m_mutex);
  // A zero or negative byte count adds nothing; with -1 both counters stay as they are, but
  // latest_transfer still moves to time.
  const auto count = bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
  (toward_backend ? m_values.bytes_to_backend : m_values.bytes_to_client) += count;
  m_values.latest_transfer = time;
}

void Client_diagnostic_data::report_client_read() {
  std::lock_guard lock(m_mutex);
  ++m_values.client_reads;
}

void Client_diagnostic_data::report_connection_end() {
  std::lock_guard lock(m_mutex);
  m_values.connected = false;
}

std::int64_t Client_diagnostic_data::get_latest_data_transfer() const {
  std::lock_guard lock(m_mutex);
  return m_values.latest_transfer;
}

void Client_diagnostic_data::reset(std::int64_t time) {
  std::lock_guard lock(m_mutex);
  m_values = Values{};
  m_values.latest_transfer = time;
}

Client_diagnostic_data::Values Client_diagnostic_data::values() const {
  std::lock_guard lock(m_mutex);
  return m_values;
}

}  // namespace tunnel_gate
