// What one client's connection did, for the diagnostic snapshot. Written by
// the client's worker, read by the snapshot: it does its own locking.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tunnelgate/core/connect_request.h"

namespace tunnel_gate {

class Client_diagnostic_data {
 public:
  struct Values {
    std::string oid;
    bool connected = false;
    std::uint64_t bytes_to_backend = 0;
    std::uint64_t bytes_to_client = 0;
    std::uint64_t client_reads = 0;
    std::int64_t connection_start = 0;  // steady-clock nanoseconds, 0 when none
    std::int64_t latest_transfer = 0;   // steady-clock nanoseconds
  };

  void report_connection_start(const Connect_request& request, std::int64_t time, bool connected);
  void report_data_transfer(std::int64_t bytes, bool toward_backend, std::int64_t time);
  void report_client_read();
  void report_connection_end();
  std::int64_t get_latest_data_transfer() const;

  // Back to a fresh record, handed out at the given time.
  void reset(std::int64_t time);
  Values values() const;

 private:
  mutable std::mutex m_mutex;
  Values m_values;  // guarded by m_mutex
};

}  // namespace tunnel_gate
