/*
 * Runs a scripted MQTT peer. A listener thread accepts loopback connections one at a time and
 * hands each to the test's script, wrapped in a PeerConnection. PeerConnection frames incoming
 * bytes into packets with takePacket and keeps partial data in buffer_. It sends queued replies in
 * between reads, so neither side stalls on a full socket. The free functions build broker packets
 * as a header byte, a varint remaining length and a body, and serveAsBroker uses them to
 * acknowledge a client. The shared stopping_ flag lets the destructor end a read that is blocked.
 */
#include "sdk/tests/support/mqtt_peer.h"

#include "testing/eventually.h"
#include "testing/free_port.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

namespace testsupport {
namespace {

// MQTT variable-length integer: seven bits per byte, lowest group first, with the high bit set
// while more bytes follow. For example, 300 gives 0xAC 0x02 (300 % 128 = 44, or'd with 0x80, then
// 300 / 128 = 2).
std::string varint(std::size_t value) {
  std::string out;
  do {
    std::uint8_t byte = value % 128;
    value /= 128;
    if (value > 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value > 0);
  return out;
}

std::string packet(std::uint8_t header, const std::string& body) {
  return std::string(1, static_cast<char>(header)) + varint(body.size()) + body;
}

std::string u16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

}  // namespace

std::optional<MqttPacket> takePacket(std::string& buffer) {
  std::size_t length = 0, pos = 1;
  // Decodes the remaining length from the bytes after the header byte. The shift limit allows at
  // most four length bytes. A missing byte, including an empty buffer, returns nullopt and leaves
  // buffer untouched.
  for (int shift = 0;; shift += 7) {
    if (pos >= buffer.size() || shift > 21) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(buffer[pos++]);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  // The whole body has not arrived yet. Nothing is consumed, so a later call retries once more
  // bytes have come.
  if (buffer.size() < pos + length) return std::nullopt;
  MqttPacket p;
  p.header = static_cast<std::uint8_t>(buffer[0]);
  p.body = buffer.substr(pos, length);
  p.raw = buffer.substr(0, pos + length);
  // The bytes are erased only after raw has been copied, so raw holds the header, length bytes and
  // body exactly as they arrived.
  buffer.erase(0, pos + length);
  return p;
}

// Reads until buffer_ holds count bytes, or stops when the deadline passes, the peer stops or the
// socket fails. While it waits it also pushes queued bytes whenever the socket is writable, so
// replies go out even while the client is still writing.
bool PeerConnection::fill(std::size_t count, std::chrono::steady_clock::time_point deadline) {
  while (buffer_.size() < count) {
    if (stopping_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, static_cast<short>(queued_.empty() ? POLLIN : POLLIN | POLLOUT), 0};
    // Polls in slices of at most 50 ms, so a stop that has been requested is noticed quickly.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    if (ready < 0 || ((p.revents & POLLOUT) != 0 && !flush(MSG_DONTWAIT))) {
      closed_ = true;
      return false;
    }
    // POLLHUP and POLLERR still go on to recv, which then returns 0 or an error and marks the
    // connection closed.
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<MqttPacket> PeerConnection::read(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto p = takePacket(buffer_)) return p;
    // Asking for one byte more than is held makes fill return after any new data, so takePacket is
    // retried on each arrival.
    if (!fill(buffer_.size() + 1, deadline)) return std::nullopt;
  }
}

std::optional<MqttPacket> PeerConnection::readUntil(std::uint8_t type, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each read gets only the time left, so skipped packets do not extend the overall timeout.
  while (std::chrono::steady_clock::now() < deadline) {
    auto p = read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!p) return std::nullopt;
    if (p->type() == type) return p;
  }
  return std::nullopt;
}

bool PeerConnection::send(const std::string& bytes) {
  queued_ += bytes;
  return flush(0);
}

void PeerConnection::queue(const std::string& bytes) { queued_ += bytes; }

bool PeerConnection::flush(int flags) {
  std::size_t sent = 0;
  while (sent < queued_.size()) {
    const ssize_t n = ::send(fd_, queued_.data() + sent, queued_.size() - sent, MSG_NOSIGNAL | flags);
    // With MSG_DONTWAIT, a full send buffer ends the loop early and the unsent rest stays queued.
    // Any other error, or a zero-length send, drops the whole queue and reports failure.
    if (n < 0 && (flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      queued_.clear();
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  // Removes only what went out and keeps the rest for a later flush.
  queued_.erase(0, sent);
  return true;
}

void PeerConnection::closeWrite() { ::shutdown(fd_, SHUT_WR); }

void PeerConnection::drain() {
  while (!stopping_ && !closed_) read(std::chrono::milliseconds(100));
}

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
  listenFd_ = edge_testing::listenOnLoopback(&port_);
  thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
  stopping_ = true;
  // Shutting down the active socket makes a recv in the script's connection return at once, so the
  // thread can be joined.
  if (const int fd = activeFd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void ScriptedPeer::run() {
  for (int index = 0; !stopping_ && listenFd_ >= 0; ++index) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      // The decrement cancels the loop's increment, so a timed-out poll or a failed accept does
      // not use up a connection index.
      --index;
      continue;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      --index;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      acceptTimes_.push_back(std::chrono::steady_clock::now());
    }
    activeFd_ = fd;
    // A stop that arrives between accept and this point skips the script; the socket is still
    // closed below.
    if (!stopping_) {
      PeerConnection connection(fd, stopping_);
      script_(connection, index);
    }
    // Cleared before close, so the destructor no longer shuts down this descriptor.
    activeFd_ = -1;
    ::close(fd);
  }
}

std::vector<std::chrono::steady_clock::time_point> ScriptedPeer::acceptTimes() const {
  std::lock_guard lock(mutex_);
  return acceptTimes_;
}

bool ScriptedPeer::waitForConnections(int count, std::chrono::milliseconds timeout) const {
  return edge_testing::eventually([&] { return connections() >= count; }, timeout);
}

std::string connackPacket(std::uint8_t reason) { return packet(0x20, std::string{'\0', static_cast<char>(reason), '\0'}); }

std::string authPacket(std::uint8_t reason, const std::optional<std::string>& authData) {
  // The authentication method property (0x15) comes with its two-byte length, 12 being the length
  // of the method name. The data property (0x16) is added only when data is given, so an AUTH
  // without data can be sent. The properties' total length precedes them as a varint.
  std::string props = std::string{0x15} + u16(12) + "SIPHASH-HMAC";
  if (authData) props += std::string{0x16} + u16(static_cast<std::uint16_t>(authData->size())) + *authData;
  return packet(0xF0, std::string(1, static_cast<char>(reason)) + varint(props.size()) + props);
}

std::string disconnectPacket(std::uint8_t reason) { return packet(0xE0, std::string{static_cast<char>(reason), '\0'}); }

std::string subackPacket(std::uint16_t msgId, std::uint8_t code) {
  return packet(0x90, u16(msgId) + std::string{'\0', static_cast<char>(code)});
}

std::string unsubackPacket(std::uint16_t msgId, const std::vector<std::uint8_t>& codes) {
  return packet(0xB0, u16(msgId) + std::string(1, '\0') + std::string(codes.begin(), codes.end()));
}

std::string pubackPacket(std::uint16_t msgId, std::uint8_t reason) {
  return packet(0x40, u16(msgId) + std::string{static_cast<char>(reason), '\0'});
}

std::string publishPacket(const std::string& topic, const std::string& payload) {
  return packet(0x30, u16(static_cast<std::uint16_t>(topic.size())) + topic + std::string(1, '\0') + payload);
}

std::uint16_t leadingPacketId(const MqttPacket& p) {
  // Big-endian two-byte id; the body must hold at least two bytes.
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(p.body[0]) << 8) | static_cast<std::uint8_t>(p.body[1]));
}

std::uint16_t publishPacketId(const MqttPacket& p) {
  const std::size_t topicLength =
      (static_cast<std::uint8_t>(p.body[0]) << 8) | static_cast<std::uint8_t>(p.body[1]);
  // Skips the two-byte topic length and the topic itself. For example, topic "a/b" puts the id at
  // body[5] and body[6].
  const std::size_t at = 2 + topicLength;
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(p.body[at]) << 8) |
                                    static_cast<std::uint8_t>(p.body[at + 1]));
}

void serveAsBroker(PeerConnection& connection, std::chrono::steady_clock::time_point until) {
  using namespace std::chrono;
  for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
    // Each read waits at most 30 s or the time left until `until`. The time left is rounded up, so
    // a sub-millisecond remainder does not become a zero timeout.
    const auto p = connection.read(std::min<milliseconds>(seconds(30), ceil<milliseconds>(until - now)));
    if (!p) return;
    switch (p->type()) {
      case kConnect: connection.queue(connackPacket(0)); break;
      case kSubscribe: connection.queue(subackPacket(leadingPacketId(*p), 1)); break;
      case kUnsubscribe: connection.queue(unsubackPacket(leadingPacketId(*p), {0})); break;
      case kPublish:
        // Header bits 1 and 2 hold the QoS; only a non-zero QoS carries a packet id to
        // acknowledge.
        if ((p->header & 0x06) != 0) connection.queue(pubackPacket(publishPacketId(*p), 0));
        break;
      case kDisconnect: return;
      default: break;
    }
  }
}

}  // namespace testsupport
