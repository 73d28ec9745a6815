// Reads the frames of one stream socket through a buffer: one recv usually
// brings a whole frame, length and body, or several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ara/com/remote/protocol.h"

namespace ara::com::remote {

class FrameReader {
 public:
  // Bytes asked of the socket at once; a longer frame grows the buffer up to
  // the frame's size.
  static constexpr std::size_t kChunk = 64 * 1024;

  explicit FrameReader(int fd) : fd_(fd) {}

  // The next frame's body; nothing at the end of the stream, on a socket
  // error or when the peer announces a body longer than kMaxFrame.
  std::optional<Bytes> Next();
  // Whether bytes of the next frame have been read already.
  bool Buffered() const { return end_ > begin_; }

 private:
  // Reads more after what is buffered; false at the end or on an error.
  bool Fill(std::size_t wanted);

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace ara::com::remote
