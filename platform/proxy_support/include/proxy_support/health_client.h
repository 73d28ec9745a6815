// The proxy's client of the health connector: registers, answers heartbeats
// while the main loop is alive, and turns KOFF and KON into the actions
// suspend and normal_operation, answering each once the main loop has
// carried it out (acknowledge_request).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/support/sync_stream.h>

#include "proxy_support/grpc_base_client.h"
#include "proxy_support/signal_handler.h"

namespace HealthMessages::V1 {
class ClientHealthMessage;
class PlatformHealthMessage;
}  // namespace HealthMessages::V1

namespace tunnel_gate {

class Health_client : public Grpc_base_client {
 public:
  // client_timeout: the retry delay, and (with test time-outs) the main loop's
  // poll time-out; heartbeats are answered while main_loop_time is younger
  // than the larger of the two time-outs.
  Health_client(std::string endpoint, Signal_handler& signal_handler, std::chrono::milliseconds client_timeout,
                std::chrono::milliseconds second_timeout, std::string registration_name);
  ~Health_client() override;

  // true after a completed suspension, false after a resume: sends the
  // answer that waited for it, if any.
  void acknowledge_request(bool suspended);

  // Steady-clock nanoseconds of the main loop's latest pass.
  std::atomic<std::int64_t> main_loop_time;

 protected:
  void serve_stream(const std::shared_ptr<grpc::Channel>& channel, grpc::ClientContext& context) override;

 private:
  using Stream = grpc::ClientReaderWriter<HealthMessages::V1::ClientHealthMessage,
                                          HealthMessages::V1::PlatformHealthMessage>;

  // Signals as the health protocol numbers them (KOFF 1, KON 2).
  void on_state_change(int signal);
  bool main_loop_alive() const;
  // Writes on the current stream, if there is one.
  void send(const HealthMessages::V1::ClientHealthMessage& message);
  void send_state(int signal);

  Signal_handler& m_signal_handler;
  const std::chrono::nanoseconds m_alive_limit;
  const std::string m_registration_name;
  std::mutex m_mutex;
  Stream* m_stream = nullptr;  // guarded by m_mutex; writes are serialised by it
  bool m_koff_pending = false;  // guarded by m_mutex
  bool m_kon_pending = false;   // guarded by m_mutex
};

}  // namespace tunnel_gate
