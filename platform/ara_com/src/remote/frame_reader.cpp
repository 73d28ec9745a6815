/*
 * Splits a socket byte stream into frames of a 4-byte length followed by that many body bytes. It
 * reads ahead into a reusable buffer whose unread part runs from begin_ to end_.
 */
#include "ara/com/remote/frame_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ara/com/internal/codec.h"

namespace ara::com::remote {

std::optional<Bytes> FrameReader::Next() {
  if (!Fill(4)) return std::nullopt;
  const std::size_t size = internal::Reader(buffer_.data() + begin_, 4).U32();
  // An oversized length yields nullopt, the same as the end of the stream, and nothing is
  // consumed.
  if (size > kMaxFrame) return std::nullopt;
  if (!Fill(4 + size)) return std::nullopt;
  const auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_ + 4);
  Bytes body(from, from + static_cast<std::ptrdiff_t>(size));
  begin_ += 4 + size;
  return body;
}

bool FrameReader::Fill(std::size_t wanted) {
  while (end_ - begin_ < wanted) {
    // What is left moves to the front, and there is room for the rest.
    if (begin_ > 0) {
      // Unread bytes are moved to the front. For example, begin_ 10 and end_ 14 leave 4 bytes at 0
      // to 4.
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // The buffer grows to hold at least one whole wanted frame.
    const std::size_t capacity = wanted > kChunk ? wanted : kChunk;
    if (buffer_.size() < capacity) buffer_.resize(capacity);
    const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed, and a negative result is an error; either way Next returns
    // nullopt.
    if (n <= 0) return false;
    end_ += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace ara::com::remote
