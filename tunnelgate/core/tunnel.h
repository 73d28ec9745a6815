// Relays bytes between a client socket and its backend socket through two
// pipe buffers, one per direction. The tunnel does not poll: it says what
// each socket needs (get_relevant_events) and acts on what the owner's poll
// found (execute).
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

  // Takes both sockets; on failure both are closed.
  virtual bool init_tunnel(Network_socket client_socket, Network_socket backend_socket,
                           std::shared_ptr<Client_diagnostic_data> diagnostic_data, int max_pipe_size);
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
  Network_socket& open_socket() { return m_client_socket.get_fd() != -1 ? m_client_socket : m_backend_socket; }
  void start_draining();
  void drain(Side side);

  System_calls& m_system_calls;
  Network_socket m_client_socket;
  Network_socket m_backend_socket;
  std::shared_ptr<Buffer> m_client_to_backend;
  std::shared_ptr<Buffer> m_backend_to_client;
  std::shared_ptr<Client_diagnostic_data> m_diagnostic_data;
  bool m_open = false;
  // The closed side's bytes have all been written to the open side, which
  // has been sent a FIN. Closing it at once would reset the connection when
  // the peer still sends (unread bytes), and a reset throws away what the
  // peer has not yet received; so its bytes are read and dropped until it
  // closes too.
  bool m_draining = false;
  std::atomic<std::int64_t> m_latest_transfer{0};
};

}  // namespace tunnel_gate
