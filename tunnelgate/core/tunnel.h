// Relays bytes between a client socket and its backend socket through two
// pipe buffers, one per direction. The tunnel does not poll: it says what
// each socket needs (get_relevant_events) and acts on what the owner's poll
// found (execute).
//
// A side's end of stream ends its direction only: once every byte read from
// it has been written, the other socket's write side is shut (its peer sees
// the end of stream) and the other direction goes on. The tunnel ends when
// both directions have ended, at once on a failure of either side (nothing
// more can be delivered), or when one direction has ended and nothing has
// moved for the idle time-out. Both sockets are closed together at the end:
// a socket closed while its peer still sends would be reset, and a reset
// throws away what the peer has not yet received.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "proxy_support/client_diagnostic_data.h"
#include "tunnelgate/communicator/network_socket.h"
#include "tunnelgate/communicator/poll_action.h"
#include "tunnelgate/communicator/system_calls.h"
#include "tunnelgate/core/buffer.h"

namespace tunnel_gate {

class Tunnel {
 public:
  explicit Tunnel(System_calls& system_calls);
  // Buffers substituted by tests.
  Tunnel(System_calls& system_calls, std::shared_ptr<Buffer> client_to_backend,
         std::shared_ptr<Buffer> backend_to_client);
  virtual ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  // Takes both sockets; on failure both are closed. `idle_timeout_ns`
  // bounds how long a tunnel with one direction ended may move nothing.
  virtual bool init_tunnel(Network_socket client_socket, Network_socket backend_socket,
                           std::shared_ptr<Client_diagnostic_data> diagnostic_data, int max_pipe_size,
                           std::int64_t idle_timeout_ns);
  virtual std::map<int, Poll_action> get_relevant_events();
  virtual void execute(const std::map<int, Poll_action>& events);
  virtual bool is_open();
  virtual void close();

  // Steady-clock nanoseconds of the latest write to either socket, 0 before
  // the first. Read from other threads.
  std::int64_t latest_transfer() const { return m_latest_transfer.load(std::memory_order_relaxed); }

 private:
  enum Side : int { client_side = 0, backend_side = 1 };

  Poll_action detect_relevant_event(const Network_socket& socket, const Buffer& outgoing, const Buffer& incoming);
  void take_action(Poll_action event, Side side);
  void read_from_socket(Network_socket& socket, const char* side_name, Side side, Buffer* buffer);
  void write_to_socket(Network_socket& socket, const char* side_name, Side side, Buffer* buffer);
  void report_client_read_event();
  void close_one_end_of_tunnel(Side side);
  void end_direction_once_delivered(Side destination);
  bool half_closed_and_idle();

  System_calls& m_system_calls;
  Network_socket m_client_socket;
  Network_socket m_backend_socket;
  std::shared_ptr<Buffer> m_client_to_backend;
  std::shared_ptr<Buffer> m_backend_to_client;
  std::shared_ptr<Client_diagnostic_data> m_diagnostic_data;
  bool m_open = false;
  std::int64_t m_idle_timeout_ns = 0;
  // The write side of that socket has been shut after its peer's stream
  // ended and was delivered.
  bool m_client_shut = false;
  bool m_backend_shut = false;
  // Steady-clock nanoseconds: when the first direction ended (0 while none
  // has), and the latest read or write of either socket.
  std::int64_t m_half_closed_at = 0;
  std::int64_t m_latest_movement = 0;
  std::atomic<std::int64_t> m_latest_transfer{0};
};

}  // namespace tunnel_gate
