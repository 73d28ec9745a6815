/*
 * Runs a scripted test backend: the server hands each connection to serve, which reads a first
 * line of at most 64 bytes and runs the matching script. Sinks append to m_sunk under m_mutex and
 * notify m_changed, which wait_for_sunk waits on. Holders wait on the same condition variable
 * until release_held changes m_releases. Byte and connection counts are atomics, read without the
 * lock.
 */
#include "tunnelgate/tests/scripted_backend.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "testing/eventually.h"

namespace tunnel_gate::testing {
namespace {

// The first line, read a byte at a time so that nothing after it is taken.
std::string read_command(int fd) {
  std::string line;
  char byte = 0;
  while (line.size() < 64 && ::recv(fd, &byte, 1, 0) == 1 && byte != '\n') line += byte;
  return line;
}

void drop_until_end(int fd) {
  char chunk[65536];
  while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
}

void echo(int fd) {
  char chunk[65536];
  for (ssize_t count; (count = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    if (::send(fd, chunk, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) break;
  }
}

}  // namespace

std::string pattern(std::size_t size, std::size_t offset) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = offset + i;
    // Each byte depends only on its absolute position, so a block built from offset matches that
    // range of one built from 0. The at*131 term alone repeats every 256 bytes; at/4093 shifts it
    // so that a 256-byte slip still shows. Example: at 2 gives 262 & 0xff = 6.
    bytes[i] = static_cast<char>((at * 131 + at / 4093) & 0xff);
  }
  return bytes;
}

bool wait_until_acknowledged(int fd, std::chrono::milliseconds limit) {
  return edge_testing::eventually(
      [fd] {
        int queued = 0;
        // SIOCOUTQ gives the bytes in the send queue that are not yet acknowledged; a failing
        // ioctl counts as not yet.
        return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
      },
      limit);
}

Scripted_backend::Scripted_backend(int receive_buffer)
    : m_server([this](int fd) { serve(fd); }, receive_buffer) {}

// Held connections end first: the server waits for its connections.
Scripted_backend::~Scripted_backend() { release_held(); }

std::vector<Sunk> Scripted_backend::sunk() const {
  std::lock_guard lock(m_mutex);
  return m_sunk;
}

bool Scripted_backend::wait_for_sunk(std::size_t count) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_sunk.size() >= count; });
}

void Scripted_backend::serve(int fd) {
  const int open = ++m_open;
  // Raises m_most_open to open unless another connection raised it higher. With most 3 and open 5
  // it stores 5, but if 6 was stored meanwhile, the failed exchange loads 6 and the loop ends.
  for (int most = m_most_open; open > most && !m_most_open.compare_exchange_weak(most, open);) {
  }
  // An unknown command matches no branch, and the connection is just closed.
  const std::string command = read_command(fd);
  char chunk[65536];
  if (command == "echo") {
    echo(fd);
  } else if (command == "sink") {
    sink(fd);
  } else if (command == "stream") {
    stream(fd);
  } else if (command == "hold") {
    drop_until_end(fd);
    wait_until_released();
  } else if (command == "late_sink") {
    wait_until_released();
    ::shutdown(fd, SHUT_WR);
    sink(fd);
  } else if (command == "urgent") {
    ::send(fd, "xyz", 3, MSG_NOSIGNAL);
    ::send(fd, "!", 1, MSG_NOSIGNAL | MSG_OOB);
    ::send(fd, "uvw", 3, MSG_NOSIGNAL);
    echo(fd);
  } else if (command.rfind("send ", 0) == 0) {
    // The "send " prefix does not match "send_reset ", whose fifth character is '_'; a missing
    // number parses as 0.
    send_pattern(fd, std::strtoull(command.c_str() + 5, nullptr, 10));
    ::shutdown(fd, SHUT_WR);
    drop_until_end(fd);
  } else if (command.rfind("send_reset ", 0) == 0) {
    send_pattern(fd, std::strtoull(command.c_str() + 11, nullptr, 10));
    wait_until_acknowledged(fd, std::chrono::seconds(60));
    // Linger on with a zero timeout makes the close below send a reset instead of a FIN.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else if (command.rfind("reset ", 0) == 0) {
    std::size_t left = std::strtoull(command.c_str() + 6, nullptr, 10);
    while (left > 0) {
      const ssize_t count = ::recv(fd, chunk, std::min(left, sizeof chunk), 0);
      if (count <= 0) break;
      left -= static_cast<std::size_t>(count);
    }
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  --m_open;
  ::close(fd);
}

// Made a block at a time: a whole 100 MiB pattern takes seconds to build
// under the sanitizers.
void Scripted_backend::send_pattern(int fd, std::size_t size) {
  std::string block;
  for (std::size_t done = 0, block_start = 0; done < size;) {
    // True on the first pass and whenever the block is used up. Blocks start at done and hold at
    // most 1 MiB, so 2.5 MiB gives blocks at 0, 1 MiB and 2 MiB.
    if (done - block_start >= block.size()) {
      block_start = done;
      block = pattern(std::min<std::size_t>(size - done, 1 << 20), done);
    }
    const std::size_t at = done - block_start;
    const ssize_t count = ::send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
    m_sent += static_cast<std::size_t>(count);
  }
}

void Scripted_backend::stream(int fd) {
  ++m_streaming;
  const std::string block = pattern(1 << 20);
  for (ssize_t count; (count = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL)) > 0;) {
    m_sent += static_cast<std::size_t>(count);
  }
  --m_streaming;
}

// Counted as holding only once the release it waits for can no longer be
// missed.
void Scripted_backend::wait_until_released() {
  std::unique_lock lock(m_mutex);
  // A release that came before this call does not count; waiting ends after 60 seconds without
  // one.
  const int releases = m_releases;
  ++m_holding;
  m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_releases != releases; });
  --m_holding;
}

void Scripted_backend::release_held() {
  {
    std::lock_guard lock(m_mutex);
    // Each waiter compares m_releases with the value it took, so one increment releases every
    // current holder.
    ++m_releases;
  }
  m_changed.notify_all();
}

void Scripted_backend::sink(int fd) {
  Sunk sunk;
  char chunk[65536];
  ssize_t count = 0;
  while ((count = ::recv(fd, chunk, sizeof chunk, 0)) > 0) sunk.bytes.append(chunk, static_cast<std::size_t>(count));
  sunk.reset = count < 0 && errno == ECONNRESET;
  {
    std::lock_guard lock(m_mutex);
    // Pushed under the lock that wait_for_sunk's predicate reads, so no waiter misses the entry.
    m_sunk.push_back(std::move(sunk));
  }
  m_changed.notify_all();
}

}  // namespace tunnel_gate::testing
