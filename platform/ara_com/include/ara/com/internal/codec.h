// Byte codec of method arguments, results and field values.
//
// Everything is big-endian; sequences and texts carry a 32-bit element count
// first. The same encoding crosses the process boundary, so the reader treats
// its input as untrusted: every length is checked against what is left before
// anything is allocated, and a short or oversized input raises DecodeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ara::com::internal {

using Bytes = std::vector<std::uint8_t>;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  Writer& U8(std::uint8_t v);
  Writer& U16(std::uint16_t v);
  Writer& U32(std::uint32_t v);
  Writer& U64(std::uint64_t v);
  Writer& Blob(const Bytes& v);
  Writer& Text(std::string_view v);
  Writer& TextMap(const std::map<std::string, std::string>& v);
  Writer& U64List(const std::vector<std::uint64_t>& v);

  const Bytes& bytes() const& { return out_; }
  Bytes bytes() && { return std::move(out_); }

 private:
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(const Bytes& in) : data_(in.data()), left_(in.size()) {}
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  Bytes Blob();
  std::string Text();
  std::map<std::string, std::string> TextMap();
  std::vector<std::uint64_t> U64List();

  // Fails unless every byte was consumed: trailing bytes mean a peer that
  // speaks another layout, which is better refused than half understood.
  void End() const;
  std::size_t left() const { return left_; }

 private:
  const std::uint8_t* Take(std::size_t n);
  // A count of elements of at least minSize bytes each that must fit in
  // what is left.
  std::size_t Count(std::size_t minSize);

  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace ara::com::internal
