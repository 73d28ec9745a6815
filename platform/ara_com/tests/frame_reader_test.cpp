/*
 * Checks FrameReader over a Unix socket pair. A writer thread sends frames, each a 32-bit
 * big-endian length then its body, adds the case's tail and then shuts its side. The reader must
 * return each frame whole and in order, then no value. This holds whether the tail is empty,
 * announces more than kMaxFrame or stops short.
 */
#include "ara/com/remote/frame_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/codec.h"

namespace {

using ara::com::remote::Bytes;
using ara::com::remote::FrameReader;

Bytes frame(const Bytes& body) {
  Bytes out = ara::com::internal::Writer().U32(static_cast<std::uint32_t>(body.size())).bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Byte i is seed + 7·i, wrapping at 256, so seed 1 gives 1, 8, 15, and so on; the frames of a case
// differ in content.
Bytes body(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Whatever the stream's bytes, the reader gives exactly the frames they hold
// in order, and then nothing.
TEST(FrameReader, GivesTheFramesOfTheStreamAndNothingAfterABadOrCutOne) {
  struct Case {
    std::string name;
    std::vector<Bytes> frames;  // read back whole
    Bytes tail;                 // after them, ends the stream
  };
  Bytes tooLong = ara::com::internal::Writer()
                      .U32(static_cast<std::uint32_t>(ara::com::remote::kMaxFrame + 1))
                      .bytes();
  // The frame is 4 header bytes and 100 body bytes, cut to 60, so the stream ends with 44 body
  // bytes missing.
  Bytes cut = frame(body(100, 3));
  cut.resize(60);
  const std::vector<Case> cases = {
      {"several small frames, one empty", {body(10, 1), body(0, 0), body(300, 2)}, {}},
      // Longer than the reader's chunk and than the socket's buffer: read in pieces.
      {"frames longer than a chunk", {body(FrameReader::kChunk * 3 + 5, 4), body(5, 5)}, {}},
      {"the most a frame may hold", {body(ara::com::remote::kMaxFrame, 6)}, {}},
      {"a frame announcing more than that", {body(8, 7)}, tooLong},
      {"a stream that ends inside a frame", {body(8, 8)}, cut},
      {"a stream that ends inside a length", {body(8, 9)}, Bytes{0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Writing runs on its own thread because a frame larger than the socket buffer blocks send
    // until the reader drains it.
    std::thread writer([&c, fd = fds[1]] {
      Bytes stream;
      for (const auto& b : c.frames) {
        const Bytes f = frame(b);
        stream.insert(stream.end(), f.begin(), f.end());
      }
      stream.insert(stream.end(), c.tail.begin(), c.tail.end());
      std::size_t sent = 0;
      while (sent < stream.size()) {
        const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, 0);
        // On a failed send the rest is dropped; shutdown still ends the stream, so the reader is
        // not left waiting.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
    FrameReader reader(fds[0]);
    for (const auto& expected : c.frames) {
      const auto got = reader.Next();
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, expected);
    }
    EXPECT_FALSE(reader.Next().has_value());
    // Joined before the descriptors close, so the writer never sends on a closed one.
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
