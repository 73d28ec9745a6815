// The backend of the end-to-end tests: a TCP server on 127.0.0.1 whose
// connections do what the first line sent through the tunnel asks:
//   "echo\n"        send back every byte until the client's end of stream;
//   "sink\n"        keep every byte until end of stream or a reset, then
//                   close;
//   "send <n>\n"    send n bytes of `pattern`, then FIN, then drop what comes
//                   until end of stream;
//   "send_reset <n>\n"  send n bytes of `pattern`, wait until the peer's
//                   kernel has acknowledged every one, then close with a reset;
//   "reset <n>\n"   read n bytes, then close with a reset;
//   "stream\n"      send `pattern` without end, until sending fails;
//   "hold\n"        drop what comes until end of stream, then keep the
//                   connection open without a word until released;
//   "late_sink\n"   read nothing until released, then shut the write side and
//                   sink;
//   "urgent\n"      send "xyz", "!" as an urgent byte and "uvw", then echo.
// It records what sinks received, how far senders got and how many
// connections were open at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "testing/loopback_server.h"

namespace tunnel_gate::testing {

// Bytes that show a shifted, dropped or repeated block: `size` bytes of the
// pattern from `offset` on.
std::string pattern(std::size_t size, std::size_t offset = 0);

// Waits until the peer's kernel has acknowledged every byte sent on the
// socket (its send queue is empty): a reset then throws nothing away.
bool wait_until_acknowledged(int fd, std::chrono::milliseconds limit);

// What a sink connection received, and how its stream ended.
struct Sunk {
  std::string bytes;
  bool reset = false;  // ECONNRESET rather than a clean end of stream
};

class Scripted_backend {
 public:
  // A receive buffer size above 0 keeps every connection's window that small.
  explicit Scripted_backend(int receive_buffer = 0);
  ~Scripted_backend();
  Scripted_backend(const Scripted_backend&) = delete;
  Scripted_backend& operator=(const Scripted_backend&) = delete;
  int port() const { return m_server.port(); }

  // Every sink connection that has ended, in order of ending.
  std::vector<Sunk> sunk() const;
  // Waits until that many sink connections have ended.
  bool wait_for_sunk(std::size_t count) const;
  // Bytes that "send", "send_reset" and "stream" connections have handed to
  // the kernel, all together.
  std::size_t sent() const { return m_sent; }
  int streaming() const { return m_streaming; }
  // Connections of "hold" and "late_sink" that wait to be released.
  int holding() const { return m_holding; }
  // Lets every connection that holds now go on.
  void release_held();
  int open_connections() const { return m_open; }
  int most_open_at_once() const { return m_most_open; }
  void reset_most_open_at_once() { m_most_open = m_open.load(); }

 private:
  void serve(int fd);
  void sink(int fd);
  void send_pattern(int fd, std::size_t size);
  void stream(int fd);
  void wait_until_released();

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Sunk> m_sunk;         // guarded by m_mutex
  int m_releases = 0;               // guarded by m_mutex
  std::atomic<int> m_streaming{0};
  std::atomic<int> m_holding{0};
  std::atomic<std::size_t> m_sent{0};
  std::atomic<int> m_open{0};
  std::atomic<int> m_most_open{0};
  edge_testing::LoopbackServer m_server;  // last: its threads use the members above
};

}  // namespace tunnel_gate::testing
