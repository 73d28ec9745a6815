// Relays bytes between a client socket and its backend socket through two
// pipe buffers, one per direction. The tunnel does not poll: it says what
// each socket needs (get_relevant_events) and acts on what the owner's poll
// found (execute).
//
// A side's end of stream ends its direction only: once every byte read from
// it has been written, the other socket's write side is shut (its peer sees
// the end of stream) and the other direction goes on. A side whose end of
// stream has been read is still watched for a failure.
//
// A failure of one side (a reset, a failed read or write, an error reported
// on its socket) is passed on as a failure: nothing more is written to that
// side or read for it, but what its socket still holds is read (a reset
// socket yields the bytes that came before the reset, then the error) and,
// with the bytes already read from it, written to the other side; then its
// socket is reset. Once the other side's peer has acknowledged every byte (a
// reset would throw away what its socket still holds to send), the other
// socket is reset too, so that its peer cannot take the end for a clean one;
// it is closed instead when both its directions had ended cleanly. Its
// peer's end or hang-up meanwhile changes none of that.
//
// The tunnel ends when both directions have ended, when both sockets are
// gone after a failure, or when one direction has ended or a side has failed
// and nothing has moved for the idle time-out. Sockets that end cleanly are
// closed together at the end: a socket closed while its peer still sends
// would be reset, and a reset throws away what the peer has not yet
// received.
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
  // bounds how long a tunnel with one direction ended or one side failed
  // may move nothing.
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

  Network_socket& socket_of(Side side) { return side == client_side ? m_client_socket : m_backend_socket; }
  // The buffer that holds bytes for the side, and the one that takes its bytes.
  Buffer* toward(Side side) const {
    return side == client_side ? m_backend_to_client.get() : m_client_to_backend.get();
  }
  Buffer* from(Side side) const { return side == client_side ? m_client_to_backend.get() : m_backend_to_client.get(); }
  bool& shut(Side side) { return side == client_side ? m_client_shut : m_backend_shut; }
  bool& failed(Side side) { return side == client_side ? m_client_failed : m_backend_failed; }
  bool& hung_up(Side side) { return side == client_side ? m_client_hung_up : m_backend_hung_up; }
  // A side has failed: the other one is only written to, then reset.
  bool any_failed() const { return m_client_failed || m_backend_failed; }
  // Its peer's end of stream has arrived and its own has been sent.
  bool ended_both_ways(Side side);

  Poll_action detect_relevant_event(Side side);
  void take_action(Poll_action event, Side side);
  void read_from_socket(Network_socket& socket, const char* side_name, Side side, Buffer* buffer);
  void write_to_socket(Network_socket& socket, const char* side_name, Side side, Buffer* buffer);
  void report_client_read_event();
  void close_one_end_of_tunnel(Side side);
  void end_direction_once_delivered(Side destination);
  // `drained`: the failure was seen by a read, so nothing is left to read.
  void fail(Side side, bool drained = false);
  void survivor_hung_up(Side side);
  // Takes an error pending on the side's socket as its failure.
  bool fail_on_error(Side side);
  void end_survivor_once_acknowledged();
  bool ending_and_idle();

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
  // That side has failed: it is only read, until its socket holds nothing
  // more.
  bool m_client_failed = false;
  bool m_backend_failed = false;
  // After the other side failed, that socket hung up without an error: its
  // peer's end arrived after ours. It is no longer polled (a hang-up stays
  // reported), only its send queue and its error are looked at.
  bool m_client_hung_up = false;
  bool m_backend_hung_up = false;
  // What the other side's socket held to send at the latest look after a
  // failure: a queue that shrinks is a peer that still takes bytes.
  std::int64_t m_survivor_queued = 0;
  // Steady-clock nanoseconds: when the first direction ended or a side
  // failed (0 while neither happened), and the latest movement of bytes.
  std::int64_t m_ending_since = 0;
  std::int64_t m_latest_movement = 0;
  std::atomic<std::int64_t> m_latest_transfer{0};
};

}  // namespace tunnel_gate
