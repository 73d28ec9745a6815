#include "tunnelgate/core/buffer.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

namespace {

constexpr int pipe_flags = O_CLOEXEC | O_NONBLOCK;  // 0x80800
constexpr int set_pipe_size = 1031;                 // F_SETPIPE_SZ

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

Buffer::Buffer(System_calls& system_calls) : m_system_calls(system_calls) {}

bool Buffer::init(int source_fd, int destination_fd, int max_pipe_size) {
  create_pipe();
  if (!has_pipe()) return false;
  return set_buffer_size(source_fd, destination_fd, max_pipe_size);
}

void Buffer::create_pipe() {
  if (has_pipe()) {
    TG_WARN("Init executed twice on pipe!");
    return;
  }
  const auto [read_end, write_end] = m_system_calls.os_pipe2(pipe_flags);
  if (read_end == -1 || write_end == -1) return;
  m_read_end = read_end;
  m_write_end = write_end;
  m_held = 0;
  m_slots_used_up = false;
  m_source_ended = false;
  m_closed = false;
}

bool Buffer::set_buffer_size(int source_fd, int destination_fd, int max_pipe_size) {
  int size = max_pipe_size;
  const int source_size = m_system_calls.os_getsockopt(source_fd, SO_RCVBUF);
  if (source_size < 1) {
    TG_WARN("Could not get source size for pipe");
  } else {
    size = std::min(size, source_size);
  }
  const int destination_size = m_system_calls.os_getsockopt(destination_fd, SO_SNDBUF);
  if (destination_size < 1) {
    TG_WARN("Could not get destination size for pipe");
  } else {
    size = std::min(size, destination_size);
  }
  m_capacity = size;
  TG_DEBUG("Pipe can hold %d bytes.", size);
  if (m_system_calls.os_fcntl(m_read_end, set_pipe_size, size) == System_calls::error_value) {
    TG_WARN("Could not adjust pipe buffer size to socket buffer size!");
    return false;
  }
  return true;
}

std::int64_t Buffer::read_from_socket(int fd) {
  if (!has_pipe() || is_full()) return no_progress;
  const std::int64_t free_space = m_capacity - m_held;
  ssize_t result = 0;
  int error = 0;
  do {
    result = m_system_calls.os_splice(fd, m_write_end, static_cast<std::size_t>(free_space));
    error = result < 0 ? m_system_calls.os_last_error() : 0;
  } while (result < 0 && error == EINTR);
  if (result < 0) {
    // With bytes in the pipe a refusal means its slots are used up (small
    // segments take one page each), not that the socket failed.
    if (would_block(error) && m_held > 0) {
      m_slots_used_up = true;
      return no_progress;
    }
    if (would_block(error)) return read_at_urgent_mark(fd);  // some kernels refuse there
    TG_WARN("splice() returned error when reading from socket");
    return -1;
  }
  if (result > free_space) {
    TG_WARN("Read more data than free space in buffer!");
    m_held = m_capacity;
    return free_space;
  }
  if (result == 0) return read_at_urgent_mark(fd);
  m_held += result;
  return result;
}

// splice stops in front of an urgent byte and answers 0 there as at the end
// of the stream. Received in line (SO_OOBINLINE), the byte is read as any
// other: peeked, put into the pipe behind the bytes before it, and only then
// taken from the socket, so that a pipe that refuses it leaves it in place.
// A byte that cannot be taken would be peeked again: that is a failure of
// the source, and the byte already in the pipe is still to be written.
std::int64_t Buffer::read_at_urgent_mark(int fd) {
  char byte = 0;
  const ssize_t peeked = m_system_calls.os_recv_into(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) {
    m_source_ended = true;
    return 0;
  }
  if (peeked < 0) {
    TG_WARN("splice() returned error when reading from socket");
    return -1;
  }
  if (m_system_calls.os_write(m_write_end, &byte, 1) != 1) {
    if (!would_block(m_system_calls.os_last_error())) return -1;
    m_slots_used_up = true;
    return no_progress;
  }
  ++m_held;
  if (m_system_calls.os_recv_into(fd, &byte, 1, MSG_DONTWAIT) != 1) {
    TG_WARN("recv() returned error when taking the urgent byte from socket");
    return -1;
  }
  return 1;
}

std::int64_t Buffer::write_to_socket(int fd) {
  if (!has_pipe() || is_empty()) return 0;
  ssize_t result = 0;
  int error = 0;
  do {
    result = m_system_calls.os_splice(m_read_end, fd, static_cast<std::size_t>(m_held));
    error = result < 0 ? m_system_calls.os_last_error() : 0;
  } while (result < 0 && error == EINTR);
  if (result < 0) {
    if (would_block(error)) return no_progress;
    TG_WARN("splice() returned error when writing to socket");
    return -1;
  }
  if (result > 0) m_slots_used_up = false;
  if (result <= m_held) {
    m_held -= result;
    return result;
  }
  TG_WARN("Wrote more data from buffer than it should contain!");
  const std::int64_t former = m_held;
  m_held = 0;
  return former;
}

bool Buffer::is_empty() const { return m_held < 1; }

bool Buffer::is_full() const { return m_closed || m_source_ended || m_slots_used_up || m_held >= m_capacity; }

void Buffer::close_pipe() {
  if (!has_pipe()) return;
  m_system_calls.os_close(m_read_end);
  m_system_calls.os_close(m_write_end);
  m_read_end = -1;
  m_write_end = -1;
  m_held = 0;
  m_slots_used_up = false;
  m_closed = true;
}

}  // namespace tunnel_gate
