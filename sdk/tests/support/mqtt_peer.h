// A scripted MQTT v5 peer on a free loopback port, for what a real broker
// cannot be made to send (chosen CONNACK codes, no CONNACK, odd SUBACKs and
// UNSUBACKs, AUTH without data, ...).
//
// The script runs once per accepted connection, on the peer's own thread;
// when it returns, the connection is closed. The destructor stops the thread
// and closes every socket, also while a script is blocked in read().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Packet types, as MqttPacket::type() gives them.
inline constexpr std::uint8_t kConnect = 1, kPublish = 3, kSubscribe = 8, kUnsubscribe = 10, kDisconnect = 14;

struct MqttPacket {
  std::uint8_t header = 0;  // first byte: type and flags
  std::string body;         // after the remaining length
  std::string raw;          // the whole packet as it came
  std::uint8_t type() const { return header >> 4; }
};

// Takes the first whole packet off the front of buffer, if there is one.
std::optional<MqttPacket> takePacket(std::string& buffer);

class PeerConnection {
 public:
  PeerConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // The next whole packet; nullopt on close, timeout or stop.
  std::optional<MqttPacket> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until a packet of the given type came (others are skipped).
  std::optional<MqttPacket> readUntil(std::uint8_t type, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends the bytes, after any queued ones, waiting while the client does not
  // read.
  bool send(const std::string& bytes);
  // Queues the bytes: read() and drain() send them, once they have taken
  // what has come, as far as the client reads, and go on reading meanwhile
  // as a broker does.
  void queue(const std::string& bytes);
  // Ends the peer's side of the stream (the client reads an end of file).
  void closeWrite();
  // Waits until the client closes (or the peer stops).
  void drain();
  bool closed() const { return closed_; }

 private:
  bool fill(std::size_t count, std::chrono::steady_clock::time_point deadline);
  // Sends queued bytes; with MSG_DONTWAIT only what the socket takes now.
  bool flush(int flags);
  int fd_;
  const std::atomic<bool>& stopping_;
  std::string buffer_;
  std::string queued_;
  bool closed_ = false;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&, int connectionIndex)>;

  explicit ScriptedPeer(Script script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return port_; }
  int connections() const { return static_cast<int>(acceptTimes().size()); }
  std::vector<std::chrono::steady_clock::time_point> acceptTimes() const;
  // Waits until at least count connections were accepted.
  bool waitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void run();

  Script script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> activeFd_{-1};
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> acceptTimes_;
  std::thread thread_;
};

// Packets as a broker sends them (MQTT v5, no properties unless given).
std::string connackPacket(std::uint8_t reason);
std::string authPacket(std::uint8_t reason, const std::optional<std::string>& authData);
std::string disconnectPacket(std::uint8_t reason);
std::string subackPacket(std::uint16_t msgId, std::uint8_t code);
std::string unsubackPacket(std::uint16_t msgId, const std::vector<std::uint8_t>& codes);
std::string pubackPacket(std::uint16_t msgId, std::uint8_t reason);
std::string publishPacket(const std::string& topic, const std::string& payload);
// The packet id at the start of a SUBSCRIBE or UNSUBSCRIBE body.
std::uint16_t leadingPacketId(const MqttPacket& packet);
// The packet id of a QoS 1 PUBLISH (after its topic).
std::uint16_t publishPacketId(const MqttPacket& packet);

// A peer that admits every CONNECT and acknowledges SUBSCRIBE, UNSUBSCRIBE
// and QoS 1 PUBLISH with success codes until the client goes, or until
// `until` has passed.
void serveAsBroker(PeerConnection& connection,
                   std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

}  // namespace testsupport
