/*
 * Implements the byte codec under the method and message bodies. Writer appends integers most
 * significant byte first, and puts a u32 count before blobs, texts, text maps and u64 lists.
 * Reader walks a byte range, and Take is its only bounds check. Count rejects counts that the rest
 * of the input cannot hold, and End demands that the input is used up exactly, so a decoder must
 * read fields in the order the encoder wrote them.
 */
#include "ara/com/internal/codec.h"

namespace ara::com::internal {

namespace {
template <typename T>
void PutBig(Bytes& out, T v) {
  // Shifts run (sizeof(T)-1)*8 down to 0: for the u16 0x1234 this pushes 0x12, then 0x34.
  for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

template <typename T>
T GetBig(const std::uint8_t* p) {
  T v = 0;
  // The cast keeps each step in T, since narrower types promote to int. Callers pass pointers from
  // Take, which guarantees sizeof(T) bytes.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
  return v;
}
}  // namespace

Writer& Writer::U8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}
Writer& Writer::U16(std::uint16_t v) {
  PutBig(out_, v);
  return *this;
}
Writer& Writer::U32(std::uint32_t v) {
  PutBig(out_, v);
  return *this;
}
Writer& Writer::U64(std::uint64_t v) {
  PutBig(out_, v);
  return *this;
}
Writer& Writer::Blob(const Bytes& v) {
  U32(static_cast<std::uint32_t>(v.size()));
  out_.insert(out_.end(), v.begin(), v.end());
  return *this;
}
Writer& Writer::Text(std::string_view v) {
  U32(static_cast<std::uint32_t>(v.size()));
  out_.insert(out_.end(), v.begin(), v.end());
  return *this;
}
// std::map iterates in key order, so equal maps always encode to the same bytes.
Writer& Writer::TextMap(const std::map<std::string, std::string>& v) {
  U32(static_cast<std::uint32_t>(v.size()));
  for (const auto& [key, value] : v) Text(key).Text(value);
  return *this;
}
Writer& Writer::U64List(const std::vector<std::uint64_t>& v) {
  U32(static_cast<std::uint32_t>(v.size()));
  for (auto x : v) U64(x);
  return *this;
}

const std::uint8_t* Reader::Take(std::size_t n) {
  // Throws before moving the position, so a failed read consumes nothing.
  if (n > left_) throw DecodeError("Reader - input ends early");
  const std::uint8_t* p = data_;
  data_ += n;
  left_ -= n;
  return p;
}

std::size_t Reader::Count(std::size_t minSize) {
  std::size_t n = U32();
  // minSize is the smallest encoded size of one element, and the division avoids overflowing
  // n*minSize. With 20 bytes left and minSize 8, any count above 2 is rejected; minSize 0 skips
  // the check.
  if (minSize != 0 && n > left_ / minSize) throw DecodeError("Reader - count exceeds the input");
  return n;
}

std::uint8_t Reader::U8() { return *Take(1); }
std::uint16_t Reader::U16() { return GetBig<std::uint16_t>(Take(2)); }
std::uint32_t Reader::U32() { return GetBig<std::uint32_t>(Take(4)); }
std::uint64_t Reader::U64() { return GetBig<std::uint64_t>(Take(8)); }

Bytes Reader::Blob() {
  std::size_t n = Count(1);
  const std::uint8_t* p = Take(n);
  return Bytes(p, p + n);
}

std::string Reader::Text() {
  std::size_t n = Count(1);
  const std::uint8_t* p = Take(n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::map<std::string, std::string> Reader::TextMap() {
  // Each entry is two texts, each with a 4-byte length, hence at least 8 bytes.
  std::size_t n = Count(8);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The key is read in its own statement: in out[Text()] = Text(), the right side is sequenced
    // first and would read the value as the key. A repeated key keeps its last value.
    std::string key = Text();
    out[std::move(key)] = Text();
  }
  return out;
}

std::vector<std::uint64_t> Reader::U64List() {
  std::size_t n = Count(8);
  std::vector<std::uint64_t> out;
  // Reserving is bounded because Count already limited n to the remaining input.
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(U64());
  return out;
}

void Reader::End() const {
  if (left_ != 0) throw DecodeError("Reader - unexpected trailing bytes");
}

}  // namespace ara::com::internal
