// A health connector played at the level of HTTP/2 frames, for what a gRPC
// server cannot be told to do: grant a stream only so many bytes of
// flow-control window (so that the client's writes stall, as with a peer that
// stops reading), reset a stream once a number of bytes arrived, or refuse a
// call before its first message. Each stream follows the script that the
// test gives for its number (streams counted from 0 across connections).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/loopback_server.h"

namespace health_testing {

struct StreamScript {
  std::uint32_t window = 65535;       // bytes the client may send on the stream
  std::vector<std::string> messages;  // serialised messages, written as soon as the stream opens
  std::size_t resetAfter = 0;         // RST_STREAM once this many bytes arrived; 0: never
  std::vector<std::string> beforeReset;  // written right before that reset, in the same send
  std::optional<std::pair<int, std::string>> refusal;  // ends the call at once with this gRPC status
};

class FramePeer {
 public:
  explicit FramePeer(std::function<StreamScript(std::size_t stream)> script);
  ~FramePeer();
  FramePeer(const FramePeer&) = delete;
  FramePeer& operator=(const FramePeer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(m_server->port()); }
  // The DATA bytes that arrived on the stream (gRPC-framed messages).
  std::string received(std::size_t stream) const;
  bool waitForBytes(std::size_t stream, std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Stream {
    std::size_t connection = 0;
    std::uint32_t id = 0;
    StreamScript script;
    std::string received;
    bool reset = false;
  };
  void serve(int fd);
  void onHeaders(int fd, std::size_t connection, std::uint32_t id);
  void onData(int fd, std::size_t connection, std::uint32_t id, const std::string& payload);

  std::function<StreamScript(std::size_t)> m_script;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Stream> m_streams;  // guarded by m_mutex
  std::set<int> m_open;           // guarded by m_mutex; connections to end when the peer goes
  std::size_t m_connections = 0;  // guarded by m_mutex
  bool m_stopping = false;        // guarded by m_mutex
  std::unique_ptr<edge_testing::LoopbackServer> m_server;
};

}  // namespace health_testing
