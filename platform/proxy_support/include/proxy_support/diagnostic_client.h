// The proxy's diagnostic data on the measurement stream of the diagnostics
// service: a read of its data identifier asks the main loop for a snapshot
// (the action diagnostic_request) and answers with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy_support/diagnostic_info.h"
#include "proxy_support/grpc_base_client.h"
#include "proxy_support/signal_handler.h"

namespace tunnel_gate {

class Diagnostic_client : public Grpc_base_client {
 public:
  // client_timeout: the retry delay; second_timeout: how long a read waits
  // for the main loop's snapshot.
  Diagnostic_client(std::string endpoint, Signal_handler& signal_handler, std::chrono::milliseconds client_timeout,
                    std::chrono::milliseconds second_timeout, std::uint64_t data_identifier);
  ~Diagnostic_client() override;

  // The main loop's snapshot, the answer to the read that asked for it.
  void provide_data(const Diagnostic_info& info);

 protected:
  void serve_stream(const std::shared_ptr<grpc::Channel>& channel, grpc::ClientContext& context) override;
  void wake() override;

 private:
  // The snapshot for a read: a fresh one while running, otherwise the last.
  std::vector<std::uint8_t> snapshot_for_read();

  Signal_handler& m_signal_handler;
  const std::chrono::milliseconds m_data_timeout;
  const std::uint64_t m_data_identifier;
  std::mutex m_mutex;
  std::condition_variable m_data_arrived;
  std::vector<std::uint8_t> m_last_snapshot;  // guarded by m_mutex
  std::uint64_t m_snapshots = 0;              // guarded by m_mutex
  bool m_stopping = false;                    // guarded by m_mutex
};

}  // namespace tunnel_gate
