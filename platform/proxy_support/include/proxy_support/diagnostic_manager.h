// Ten per-client diagnostic records and the proxy's error codes, and the
// snapshot of them all.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "proxy_support/client_diagnostic_data.h"
#include "proxy_support/diagnostic_info.h"
#include "tunnelgate/communicator/system_calls.h"

namespace tunnel_gate {

class Diagnostic_manager {
 public:
  static constexpr std::size_t record_count = 10;

  explicit Diagnostic_manager(System_calls& system_calls);

  Diagnostic_info get_diagnostic_info();
  // A record that no worker holds, reset and stamped with the hand-out time;
  // none while all ten are held. Released when the last holder drops it,
  // also after the manager has gone.
  std::shared_ptr<Client_diagnostic_data> get_client_diagnostic_data();
  void set_general_error_code(std::uint32_t code);
  void set_health_server_error_code(std::uint32_t code = 1);

 private:
  struct Pool {
    std::mutex mutex;
    std::array<Client_diagnostic_data, record_count> records;
    std::array<bool, record_count> held{};  // guarded by mutex
  };

  System_calls& m_system_calls;
  std::shared_ptr<Pool> m_pool;
  std::atomic<std::uint32_t> m_general_error_code{0};
  std::atomic<std::uint32_t> m_health_server_error_code{0};
};

}  // namespace tunnel_gate
