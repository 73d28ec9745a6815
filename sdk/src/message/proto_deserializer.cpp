/*
 * Reads fields in any order from a byte span. find walks the key/value pairs from head_ and skips
 * the regions already consumed. Each take removes the field it read through cut, so asking for the
 * same field again yields its next occurrence. cuts_ holds sorted, disjoint consumed ranges after
 * head_; a range that starts at head_ advances head_ instead. Embedded messages are read by a
 * nested deserializer over their subspan. A length running past the end marks the reader
 * malformed.
 */
#include "sdk/src/message/proto_deserializer.h"

#include <algorithm>

#include "sdk/src/message/wire.h"

namespace fennic::clsdk::protoless {

bool ProtoDeserializer::find(uint8_t field, uint8_t wireType, Found& found) {
  const uint8_t* data = input_.data();
  const size_t size = input_.size();
  // Keys are compared in their low 16 bits, e.g. field 4 with the delimited type 2 gives 4<<3|2 =
  // 34.
  const uint16_t wanted = static_cast<uint16_t>((field << 3) | wireType);
  size_t pos = head_;
  size_t nextCut = 0;
  while (true) {
    // Jumps over every consumed range that starts at or before pos.
    while (nextCut < cuts_.size() && cuts_[nextCut].begin <= pos) {
      pos = std::max(pos, cuts_[nextCut].end);
      ++nextCut;
    }
    if (pos >= size) return false;
    // The next cut bounds the read, so a varint or length never runs into consumed bytes.
    const size_t limit = nextCut < cuts_.size() ? cuts_[nextCut].begin : size;
    const size_t keyBegin = pos;
    const uint64_t key = wire::readVarint(data, pos, limit);
    if (static_cast<uint16_t>(key) == wanted) {
      found = Found{keyBegin, pos, limit};
      return true;
    }
    switch (key & 7) {
      case wire::kVarint:
        wire::readVarint(data, pos, limit);
        break;
      case wire::kDelimited: {
        const uint64_t length = wire::readVarint(data, pos, limit);
        // Compared as limit - pos so that a huge length cannot overflow pos + length.
        if (length > limit - pos) {
          malformed_ = true;
          return false;
        }
        pos += static_cast<size_t>(length);
        break;
      }
      default:
        // Only varint and delimited values can be skipped; a fixed-width value ends the search as
        // not found.
        return false;  // a field of another wire type ends the walk
    }
  }
}

void ProtoDeserializer::cut(size_t begin, size_t end) {
  // Example: head_ 0 and cuts [5,9); cut(0,5) moves head_ to 5, then absorbs [5,9), leaving head_
  // 9 and no cuts.
  if (begin == head_) {
    head_ = end;
    while (!cuts_.empty() && cuts_.front().begin <= head_) {
      head_ = std::max(head_, cuts_.front().end);
      cuts_.erase(cuts_.begin());
    }
    return;
  }
  auto it = std::lower_bound(cuts_.begin(), cuts_.end(), begin,
                             [](const Range& r, size_t value) { return r.begin < value; });
  it = cuts_.insert(it, Range{begin, end});
  // Join with the neighbours it touches.
  if (it + 1 != cuts_.end() && (it + 1)->begin <= it->end) {
    it->end = std::max(it->end, (it + 1)->end);
    cuts_.erase(it + 1);
  }
  if (it != cuts_.begin() && (it - 1)->end >= it->begin) {
    (it - 1)->end = std::max((it - 1)->end, it->end);
    cuts_.erase(it);
  }
}

uint64_t ProtoDeserializer::takeVarint(uint8_t field) {
  Found found{};
  // An absent field reads as 0, which the write side never emits, so the two cannot be told apart.
  if (!find(field, wire::kVarint, found)) return 0;
  size_t pos = found.valueBegin;
  const uint64_t value = wire::readVarint(input_.data(), pos, found.limit);
  cut(found.keyBegin, pos);
  return value;
}

bool ProtoDeserializer::takeDelimited(uint8_t field, std::span<const uint8_t>& value) {
  Found found{};
  if (!find(field, wire::kDelimited, found)) return false;
  size_t pos = found.valueBegin;
  const uint64_t length = wire::readVarint(input_.data(), pos, found.limit);
  if (length > found.limit - pos) {
    malformed_ = true;
    // The region up to the limit is cut, so later searches no longer stop at the broken field.
    cut(found.keyBegin, found.limit);
    return false;
  }
  value = input_.subspan(pos, static_cast<size_t>(length));
  cut(found.keyBegin, pos + static_cast<size_t>(length));
  return true;
}

std::vector<uint8_t> ProtoDeserializer::readBytes(uint8_t field) {
  std::span<const uint8_t> value;
  if (!takeDelimited(field, value)) return {};
  return {value.begin(), value.end()};
}

std::string ProtoDeserializer::readString(uint8_t field) {
  std::span<const uint8_t> value;
  if (!takeDelimited(field, value)) return {};
  return {reinterpret_cast<const char*>(value.data()), value.size()};
}

bool ProtoDeserializer::readDeserializable(uint8_t field, IDeserializable& target) {
  if (empty()) {
    // A message that is valid when empty reads as valid here.
    ProtoDeserializer nothing({});
    return target.deserialize(nothing);
  }
  std::span<const uint8_t> value;
  if (!takeDelimited(field, value)) return false;
  ProtoDeserializer embedded(value);
  const bool valid = target.deserialize(embedded);
  // A malformed embedded message marks the outer reader malformed as well.
  malformed_ = malformed_ || embedded.malformed();
  return valid;
}

int64_t ProtoDeserializer::readInt64(uint8_t field) { return static_cast<int64_t>(takeVarint(field)); }
int32_t ProtoDeserializer::readInt32(uint8_t field) { return static_cast<int32_t>(takeVarint(field)); }
int64_t ProtoDeserializer::readSInt64(uint8_t field) { return wire::unzigzag64(takeVarint(field)); }
int32_t ProtoDeserializer::readSInt32(uint8_t field) {
  return wire::unzigzag32(static_cast<uint32_t>(takeVarint(field)));
}
uint64_t ProtoDeserializer::readUInt64(uint8_t field) { return takeVarint(field); }
uint32_t ProtoDeserializer::readUInt32(uint8_t field) { return static_cast<uint32_t>(takeVarint(field)); }
// Only the low byte of the varint decides; an absent field reads as false.
bool ProtoDeserializer::readBool(uint8_t field) { return (takeVarint(field) & 0xff) != 0; }

}  // namespace fennic::clsdk::protoless
