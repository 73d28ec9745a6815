/*
 * Serves each loopback connection as a minimal HTTP/2 peer. After the client's 24-byte preface it
 * sends a SETTINGS frame that gives every new stream a window of zero, then reads frames one at a
 * time and acknowledges SETTINGS and PING. A HEADERS frame opens a stream, which takes its
 * StreamScript by its index across all connections and then gets its window, response headers and
 * scripted messages, or an immediate refusal. DATA frames add to that stream's received bytes and
 * may set off the scripted reset. Stream records, open sockets and the connection counter are
 * shared under m_mutex, and m_changed wakes waitForBytes whenever a stream opens or bytes arrive.
 */
#include "updater/engine/connectors/health_connector/tests/frame_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace health_testing {
namespace {

enum FrameType : std::uint8_t { kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kWindowUpdate = 8 };
constexpr std::uint8_t kAck = 0x1;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint32_t kCancel = 0x8;
constexpr std::uint16_t kInitialWindowSize = 0x4;

// Loops until size bytes are read, retrying on EINTR; false on end of file or error, which ends
// the frame loop in serve.
bool readAll(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed socket into an error return instead of SIGPIPE; on any
// failure the rest of the bytes is dropped silently.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Writes the low bytes of value, most significant first; e.g. value 0x0F with bytes 3 appends 00
// 00 0F.
void putBigEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The nine-byte HTTP/2 frame header (24-bit length, type, flags, 4-byte stream id) followed by the
// payload; an empty SETTINGS ack is the header alone with length 0.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  std::string out;
  putBigEndian(out, static_cast<std::uint32_t>(payload.size()), 3);
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  putBigEndian(out, stream, 4);
  return out + payload;
}

std::string word(std::uint32_t value) {
  std::string out;
  putBigEndian(out, value, 4);
  return out;
}

// A header as an HPACK literal without indexing and with a new name (short
// strings only, no Huffman coding).
std::string literal(const std::string& name, const std::string& value) {
  // The leading zero byte selects the literal form; each length is one byte whose high bit must
  // stay clear, so names and values stay under 128 bytes.
  std::string out(1, '\0');
  out.push_back(static_cast<char>(name.size()));
  out += name;
  out.push_back(static_cast<char>(value.size()));
  return out + value;
}

// The messages, gRPC-framed, one DATA frame each.
std::string dataFrames(std::uint32_t stream, const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& message : messages) {
    // gRPC's five-byte prefix, a zero compression flag and a 4-byte length; a 15-byte message
    // becomes a 20-byte DATA payload.
    std::string framed(1, '\0');
    putBigEndian(framed, static_cast<std::uint32_t>(message.size()), 4);
    out += frame(kData, 0, stream, framed + message);
  }
  return out;
}

// ":status: 200" (static table entry 8) and the gRPC content type.
std::string responseHeaders() { return "\x88" + literal("content-type", "application/grpc"); }

}  // namespace

// The server hands serve each accepted socket; the script function is then called once for every
// stream opened, on any connection.
FramePeer::FramePeer(std::function<StreamScript(std::size_t stream)> script) : m_script(std::move(script)) {
  m_server = std::make_unique<edge_testing::LoopbackServer>([this](int fd) { serve(fd); });
}

// Shutting down every open socket makes the blocking reads in serve fail so that handlers leave;
// m_stopping makes any connection accepted afterwards close at once.
FramePeer::~FramePeer() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }
  m_server.reset();
}

std::string FramePeer::received(std::size_t stream) const {
  std::lock_guard lock(m_mutex);
  return stream < m_streams.size() ? m_streams[stream].received : std::string();
}

// True once the stream exists and at least count bytes arrived; false if limit passes first.
// onHeaders and onData wake it.
bool FramePeer::waitForBytes(std::size_t stream, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(
      lock, limit, [&] { return stream < m_streams.size() && m_streams[stream].received.size() >= count; });
}

void FramePeer::serve(int fd) {
  // Connections are numbered in accept order so that onData can tell apart equal stream ids on
  // different connections.
  std::size_t connection = 0;
  {
    std::lock_guard lock(m_mutex);
    connection = m_connections++;
    if (m_stopping) {
      ::close(fd);
      return;
    }
    m_open.insert(fd);
  }
  // The client's connection preface is read and not checked.
  std::string preface(24, '\0');
  if (readAll(fd, preface.data(), preface.size())) {
    // Every stream starts without window; each gets its own once it opens.
    std::string settings;
    putBigEndian(settings, kInitialWindowSize, 2);
    putBigEndian(settings, 0, 4);
    writeAll(fd, frame(kSettings, 0, 0, settings));
    char header[9];
    while (readAll(fd, header, sizeof header)) {
      const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
      const std::uint32_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
      const std::uint8_t type = static_cast<std::uint8_t>(byte(3));
      const std::uint8_t flags = static_cast<std::uint8_t>(byte(4));
      // The top bit of the stream id is reserved and masked off.
      const std::uint32_t id = (byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8)) & 0x7FFFFFFF;
      // The payload is read even for frame types that are ignored, so the next read starts at a
      // frame header.
      std::string payload(length, '\0');
      if (!readAll(fd, payload.data(), length)) break;
      if (type == kSettings && (flags & kAck) == 0) writeAll(fd, frame(kSettings, kAck, 0, ""));
      if (type == kPing && (flags & kAck) == 0) writeAll(fd, frame(kPing, kAck, 0, payload));
      if (type == kHeaders) onHeaders(fd, connection, id);
      if (type == kData) onData(fd, connection, id, payload);
    }
  }
  // Removed before closing so the destructor never shuts down a descriptor number that has since
  // been reused.
  std::lock_guard lock(m_mutex);
  m_open.erase(fd);
  ::close(fd);
}

void FramePeer::onHeaders(int fd, std::size_t connection, std::uint32_t id) {
  std::size_t index = 0;
  {
    std::lock_guard lock(m_mutex);
    index = m_streams.size();
  }
  // The script is called outside the lock; the index is the number of streams opened so far on all
  // connections.
  StreamScript script = m_script(index);
  {
    std::lock_guard lock(m_mutex);
    m_streams.push_back(Stream{connection, id, script, {}, false});
  }
  m_changed.notify_all();
  // A refusal answers with headers only and ends the stream: status 200, content type, grpc-status
  // and grpc-message; the test's refusal {7, ...} reaches the client as PermissionDenied.
  if (script.refusal) {
    const std::string trailers = responseHeaders() + literal("grpc-status", std::to_string(script.refusal->first)) +
                                 literal("grpc-message", script.refusal->second);
    writeAll(fd, frame(kHeaders, kEndHeaders | kEndStream, id, trailers));
    return;
  }
  // With the initial window set to zero, this WINDOW_UPDATE is the stream's whole budget: onData
  // never grants more, so the client sends at most script.window bytes here, and none with window
  // 0.
  if (script.window > 0) writeAll(fd, frame(kWindowUpdate, 0, id, word(script.window)));
  writeAll(fd, frame(kHeaders, kEndHeaders, id, responseHeaders()));
  writeAll(fd, dataFrames(id, script.messages));
}

void FramePeer::onData(int fd, std::size_t connection, std::uint32_t id, const std::string& payload) {
  std::optional<std::string> reset;
  {
    std::lock_guard lock(m_mutex);
    for (auto& stream : m_streams) {
      // Data on a stream already reset is dropped.
      if (stream.connection != connection || stream.id != id || stream.reset) continue;
      stream.received += payload;
      // Fires once, at the DATA frame that brings the total to resetAfter; e.g. resetAfter 19
      // fires when the nineteenth byte has arrived.
      if (stream.script.resetAfter > 0 && stream.received.size() >= stream.script.resetAfter) {
        stream.reset = true;
        // The scripted messages and the reset go out in one write, so the client gets them
        // together.
        reset = dataFrames(id, stream.script.beforeReset) + frame(kRstStream, 0, id, word(kCancel));
      }
    }
  }
  m_changed.notify_all();
  // Written only after the lock is released and waiters were notified.
  if (reset) writeAll(fd, *reset);
}

}  // namespace health_testing
