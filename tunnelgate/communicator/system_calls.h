// Every operating-system call of the proxy goes through this layer, so that a
// substitute layer can drive the other parts in tests, and every failing call
// answers one error value (-1), an empty text or an empty list.
//
// The proxy support library calls the layer through this very virtual table:
// the order and signatures of the slots are fixed. Slots may only be added
// after os_set_signal_handler.
//
// Telling "nothing yet" from "end of stream" from a failure: a call that
// answered -1 or an empty text leaves its error number for os_last_error,
// read on the same thread before any other call of the layer. After os_recv
// answered an empty text, 0 there means the peer ended the stream; EAGAIN or
// EWOULDBLOCK that nothing is there yet; anything else a failure. After
// os_splice answered -1, EAGAIN/EWOULDBLOCK means it would have blocked and
// EINTR that a signal interrupted it. Nothing, logging included, runs between
// a call and the reading of its error number.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tunnelgate/communicator/network_socket.h"

namespace tunnel_gate {

class System_calls {
 public:
  using Signal_handler_function = void (*)(int, siginfo_t*, void*);

  System_calls() = default;
  virtual ~System_calls() = default;
  System_calls(const System_calls&) = delete;
  System_calls& operator=(const System_calls&) = delete;

  virtual Network_socket os_socket(int domain, int type, int protocol);
  virtual int os_bind(int fd, const addrinfo* entry);
  virtual int os_listen(int fd, int backlog);
  virtual Network_socket os_accept(int listening_fd);
  virtual int os_close(int fd);
  virtual int os_set_socket_timeout(int fd, long seconds, long microseconds, int option);
  virtual int os_set_reuse_address(int fd);
  // The list is released with os_freeaddrinfo; nullptr when the name does
  // not resolve.
  virtual addrinfo* os_getaddrinfo(const std::string& host, const std::string& service, const addrinfo& hints);
  virtual void os_freeaddrinfo(addrinfo* list);
  // One receive of at most 4096 bytes; empty at end of stream or on failure.
  virtual std::string os_recv(int fd, int flags);
  virtual ssize_t os_send(int fd, const char* data, std::size_t length, int flags);
  // A copy of the entries with their returned events; empty after a time-out
  // or a failure.
  virtual std::vector<pollfd> os_poll(std::vector<pollfd> entries, int timeout_ms);
  // (read end, write end), both -1 on failure.
  virtual std::pair<int, int> os_pipe2(int flags);
  virtual int os_getsockopt(int fd, int option);
  virtual int os_fcntl(int fd, int command, int argument);
  // Without offsets, with SPLICE_F_MOVE and SPLICE_F_NONBLOCK.
  virtual ssize_t os_splice(int source_fd, int destination_fd, std::size_t length);
  virtual std::uint64_t os_thread_id();
  virtual int os_get_max_pipe_size();
  virtual bool os_is_valid_fd(int fd);
  // Steady clock in nanoseconds.
  virtual std::int64_t get_current_time();
  virtual bool os_block_all_signals();
  virtual bool os_unblock_signal(int signal_number);
  virtual bool os_set_signal_handler(Signal_handler_function handler, int signal_number);

  // The error number that the last call of this thread left behind: 0 after
  // a success and after os_recv found the end of the stream.
  virtual int os_last_error();

  // SO_OOBINLINE: an urgent byte stays in line with the others, so that a
  // relay reads it as an ordinary byte. 0 or the error value.
  virtual int os_set_oob_inline(int fd);
  // Shuts the write side: the peer reads the end of the stream once the
  // bytes already queued are delivered. 0 or the error value.
  virtual int os_shutdown_write(int fd);
  // One receive of at most `length` bytes into `data`: the count, 0 at the
  // end of the stream, or the error value.
  virtual ssize_t os_recv_into(int fd, char* data, std::size_t length, int flags);
  // One write: the count or the error value.
  virtual ssize_t os_write(int fd, const char* data, std::size_t length);
  // What the socket still holds to send, sent bytes that its peer has not
  // acknowledged included (SIOCOUTQ): the count or the error value.
  virtual int os_send_queue_size(int fd);

  // The maximum pipe size as the first line of the file says, -1 when the
  // file cannot be read or the line is not a number.
  static int read_max_pipe_size(const std::string& path);

  static constexpr int error_value = -1;
  static constexpr std::uint64_t invalid_thread_id = 0;
  static constexpr std::size_t receive_limit = 4096;
};

}  // namespace tunnel_gate
