// One direction of a tunnel: a kernel pipe between a source and a destination
// socket. Bytes move socket → pipe → socket with splice and never pass
// through user memory.
#pragma once

#include <cstdint>

#include "tunnelgate/communicator/system_calls.h"

namespace tunnel_gate {

class Buffer {
 public:
  // Answered by read_from_socket and write_to_socket when nothing moved but
  // nothing failed either: the pipe's slots are used up, or the destination
  // socket would block. The caller simply polls again.
  static constexpr std::int64_t no_progress = -2;
  static constexpr std::int64_t default_capacity = 1048576;

  explicit Buffer(System_calls& system_calls);
  virtual ~Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  virtual bool init(int source_fd, int destination_fd, int max_pipe_size);
  // Bytes moved into the pipe; 0 only at the source's end of stream (after
  // which nothing more is read), -1 on failure (what the pipe then holds, a
  // byte moved by the failing read included, is still to be written),
  // no_progress (also when the buffer cannot take any: a poll result
  // gathered before its destination closed can still name the source, and
  // taking that for the source's end of stream would close it and drop what
  // the pipe toward it still holds).
  virtual std::int64_t read_from_socket(int fd);
  // Bytes moved out of the pipe; 0 when it holds none, -1 on failure,
  // no_progress.
  virtual std::int64_t write_to_socket(int fd);
  virtual bool is_empty() const;
  // Also true while the pipe's slots are used up (until the next write moves
  // bytes out), once the source has ended and once the pipe is closed: a
  // source is never polled for bytes that cannot be taken, so a relay does
  // not spin on a readable socket.
  virtual bool is_full() const;
  virtual void close_pipe();

  // The source reported its end of stream; what the pipe holds is still to
  // be written.
  bool source_ended() const { return m_source_ended; }

  std::int64_t capacity() const { return m_capacity; }

 private:
  void create_pipe();
  std::int64_t read_at_urgent_mark(int fd);
  bool set_buffer_size(int source_fd, int destination_fd, int max_pipe_size);
  bool has_pipe() const { return m_read_end != -1 && m_write_end != -1; }

  System_calls& m_system_calls;
  int m_read_end = -1;
  int m_write_end = -1;
  std::int64_t m_held = 0;
  std::int64_t m_capacity = default_capacity;
  bool m_slots_used_up = false;
  bool m_source_ended = false;
  bool m_closed = false;
};

}  // namespace tunnel_gate
