/*
 * Tests the envelope codec: ProtoLess encodes Envelope, KeyValue and Version values into
 * protobuf-style bytes and decodes them back, and ProtoSerializer writes the single fields
 * underneath. Every case states its exact wire form as spaced hex text, which hex() turns into
 * bytes, so a change in field order, key choice or length encoding shows up as a byte mismatch.
 * The decoding table fixes which malformed or unusual inputs are accepted and what is kept from
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/src/message/envelope.h"
#include "sdk/src/message/proto_serializer.h"
#include "sdk/src/message/protoless.h"
#include "sdk/src/message/version_message.h"

namespace {

using fennic::clsdk::message::AnyMessage;
using fennic::clsdk::message::Envelope;
using fennic::clsdk::message::KeyValue;
using fennic::clsdk::message::Version;
using fennic::clsdk::protoless::ProtoLess;
using fennic::clsdk::protoless::ProtoSerializer;
using Bytes = std::vector<uint8_t>;

// Reads two hex digits at a time and skips spaces: "0A 01" gives {0x0A, 0x01}. The loop needs two
// characters left, so a trailing lone digit is dropped, and an empty text gives no bytes, which
// the "empty input" decoding case relies on.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The bool result of encode is dropped; because a refused encoding leaves the buffer untouched,
// refusal shows here as an empty vector.
Bytes encode(const Envelope& envelope) {
  Bytes out;
  ProtoLess::encode(envelope, out);
  return out;
}

// The type URL and payload go into the AnyMessage; pairs default to none.
Envelope makeEnvelope(std::string typeUrl, std::string payload, std::vector<KeyValue> pairs = {}) {
  Envelope envelope;
  envelope.anyMessage = AnyMessage(std::move(typeUrl), std::move(payload));
  envelope.keyValues = std::move(pairs);
  return envelope;
}

// The pairs are written before the any message.
// ConnectorBroker.EnvelopeBytesAsAnOutsideSubscriberReadsThem publishes the same key and payload
// with an empty type URL and expects these same bytes on the wire.
TEST(Codec, WorkedExampleEncodesByteForByte) {
  Envelope envelope = makeEnvelope("custom://", std::string("\x01\x02", 2), {KeyValue("f", true)});
  EXPECT_EQ(encode(envelope), hex("22 05 0A 01 66 50 01 1A 0F 0A 09 63 75 73 74 6F 6D 3A 2F 2F 12 02 01 02"));
}

// encode appends to out instead of replacing it. An envelope with an empty type URL and payload
// has nothing to encode, so encode returns false and the 0xAA already there stays alone.
TEST(Codec, EncodeAppendsAndRefusesAnEmptyEncoding) {
  Bytes out = {0xAA};
  EXPECT_FALSE(ProtoLess::encode(makeEnvelope("", ""), out));
  EXPECT_EQ(out, Bytes{0xAA});
  EXPECT_TRUE(ProtoLess::encode(makeEnvelope("a:bc", ""), out));
  EXPECT_EQ(out, hex("AA 1A 06 0A 04 61 3A 62 63"));
}

// A false, zero or empty value is written as its key alone, while a pair with an empty key, the
// default KeyValue included, writes nothing at all.
TEST(Codec, EachValueKindHasItsKeyAndZeroValuesTravelAsKeyOnly) {
  struct Case {
    KeyValue pair;
    std::string wire;  // the pair's own encoding
  } cases[] = {
      {KeyValue("k", true), "0A 01 6B 50 01"},
      {KeyValue("k", Bytes{0x00, 0xFF}), "0A 01 6B 6A 02 00 FF"},
      {KeyValue("k", "s"), "0A 01 6B 72 01 73"},
      {KeyValue("k", uint32_t{300}), "0A 01 6B 78 AC 02"},
      {KeyValue("k", uint64_t{1}), "0A 01 6B 80 01 01"},
      {KeyValue("k", int32_t{-1}), "0A 01 6B 88 01 01"},
      {KeyValue("k", int64_t{-2}), "0A 01 6B 90 01 03"},
      {KeyValue("k", false), "0A 01 6B"},
      {KeyValue("k", uint64_t{0}), "0A 01 6B"},
      {KeyValue("k", ""), "0A 01 6B"},
      {KeyValue("", true), ""},
      {KeyValue(), ""},
  };
  // Each pair is encoded alone into a fresh buffer, and the expected wire text is printed to
  // identify a failing case.
  for (const auto& c : cases) {
    Bytes out;
    ProtoLess::encode(c.pair, out);
    EXPECT_EQ(out, hex(c.wire)) << c.wire;
  }
}

// Each field number is accepted once: a repeat returns false unless writeString's last argument is
// true, so field 200 ends up written twice, as "x" and "z". A zero uint64 and empty bytes are
// refused even with that flag, and the final bytes hold only the accepted writes.
TEST(Codec, SerializerRules) {
  ProtoSerializer s;
  EXPECT_TRUE(s.writeInt32(1, -1));
  EXPECT_FALSE(s.writeInt32(1, 5));  // a number is written once
  EXPECT_FALSE(s.writeUInt64(2, 0));
  EXPECT_TRUE(s.writeInt64(3, -1));
  EXPECT_TRUE(s.writeString(200, "x", false));
  EXPECT_FALSE(s.writeString(200, "y", false));
  EXPECT_TRUE(s.writeString(200, "z", true));
  EXPECT_FALSE(s.writeBytes(5, {}, true));
  EXPECT_EQ(*s.getEncodedBytes(), hex("08 FF FF FF FF 0F 18 FF FF FF FF FF FF FF FF FF 01 C2 0C 01 78 C2 0C 01 7A"));
}

// A 70,000-byte payload needs a length prefix of more than one varint byte, and the NUL at index 5
// checks that the payload is not cut like a C string. Each integer kind is tried at its extreme,
// and bytes come back in bytesValue, leaving stringValue empty.
TEST(Codec, RoundTripKeepsPairsPayloadAndLongLengths) {
  std::string payload(70000, 'p');
  payload[5] = '\0';
  Envelope in = makeEnvelope("proto://a.B", payload,
                             {KeyValue("b", true), KeyValue("by", Bytes{1, 2}), KeyValue("s", "str"),
                              KeyValue("u32", uint32_t{0xFFFFFFFF}), KeyValue("u64", ~uint64_t{0}),
                              KeyValue("i32", int32_t{INT32_MIN}), KeyValue("i64", int64_t{INT64_MIN})});
  Bytes wire = encode(in);
  Envelope out;
  ASSERT_TRUE(ProtoLess::decode(wire, out));
  EXPECT_EQ(out.anyMessage.typeUrl, "proto://a.B");
  EXPECT_EQ(out.anyMessage.value, payload);
  ASSERT_EQ(out.keyValues.size(), 7u);
  EXPECT_TRUE(out.keyValues[0].boolValue);
  EXPECT_EQ(out.keyValues[1].stringValue, "");
  EXPECT_EQ(out.keyValues[1].bytesValue, std::string("\x01\x02", 2));
  EXPECT_EQ(out.keyValues[2].stringValue, "str");
  EXPECT_EQ(out.keyValues[3].uint32Value, 0xFFFFFFFFu);
  EXPECT_EQ(out.keyValues[4].uint64Value, ~uint64_t{0});
  EXPECT_EQ(out.keyValues[5].sint32Value, INT32_MIN);
  EXPECT_EQ(out.keyValues[6].sint64Value, INT64_MIN);
  for (const KeyValue& pair : out.keyValues) EXPECT_EQ(pair.tag, 0);
}

// valid is decode's expected result; the other fields are compared only when it is true.
struct DecodeCase {
  const char* name;
  std::string wire;
  bool valid;
  std::string typeUrl;
  std::string value;
  std::vector<std::string> keys;
};

// Empty input and pairs alone decode, but a stray varint with no any message, or an any message
// with a value and no type URL, does not. A pair with an empty key ends the pair list while the
// any message after it is still read. An unknown varint field is skipped, wire type 5 makes
// decoding fail, only the first any message counts, and any length running past the end fails.
TEST(Codec, EnvelopeDecoding) {
  const DecodeCase cases[] = {
      {"empty input", "", true, "", "", {}},
      {"pairs only", "22 03 0A 01 61", true, "", "", {"a"}},
      {"any message first", "1A 05 0A 03 61 3A 2F 22 03 0A 01 61", true, "a:/", "", {"a"}},
      {"value without type url", "1A 03 12 01 07", false, "", "\x07", {}},
      {"bytes left but no any message", "08 01", false, "", "", {}},
      {"empty key ends the list", "22 03 0A 01 61 22 02 50 01 22 03 0A 01 62 1A 03 0A 01 78", true, "x", "", {"a"}},
      {"wire type 5 hides what follows", "0D 00 00 00 00 1A 03 0A 01 78", false, "", "", {}},
      {"unknown varint field is skipped", "28 96 01 1A 03 0A 01 78", true, "x", "", {}},
      {"second any message is ignored", "1A 03 0A 01 78 1A 03 0A 01 79", true, "x", "", {}},
      {"length past the end", "1A 10 0A 01 78", false, "", "", {}},
      {"inner length past the end", "1A 03 0A 09 78", false, "", "", {}},
      {"skipped length past the end", "32 7F 00 1A 03 0A 01 78", false, "", "", {}},
      {"huge length", "1A FF FF FF FF FF FF FF FF FF 01 00", false, "", "", {}},
      {"overlong varint", "28 FF FF FF FF FF FF FF FF FF FF FF FF 01 1A 03 0A 01 78", true, "x", "", {}},
      {"varint running to the end", "28 FF", false, "", "", {}},
  };
  for (const auto& c : cases) {
    Envelope envelope;
    EXPECT_EQ(ProtoLess::decode(hex(c.wire), envelope), c.valid) << c.name;
    if (!c.valid) continue;
    EXPECT_EQ(envelope.anyMessage.typeUrl, c.typeUrl) << c.name;
    EXPECT_EQ(envelope.anyMessage.value, c.value) << c.name;
    std::vector<std::string> keys;
    for (const auto& pair : envelope.keyValues) keys.push_back(pair.key);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

// The uint32 field (tag byte 78, as in the table above) appears twice with 1 and then 2, and the
// first value is kept.
TEST(Codec, RepeatedFieldOfAPairYieldsItsFirstOccurrence) {
  Envelope envelope;
  ASSERT_TRUE(ProtoLess::decode(hex("22 07 0A 01 61 78 01 78 02"), envelope));
  ASSERT_EQ(envelope.keyValues.size(), 1u);
  EXPECT_EQ(envelope.keyValues[0].uint32Value, 1u);
}

// Only non-zero numbers are written, so minor 0 leaves no bytes. Decoding refuses empty input and
// an all-zero version, and encoding a default Version fails; out = {} clears the buffer before
// that call.
TEST(Codec, VersionMessage) {
  Bytes out;
  ASSERT_TRUE(ProtoLess::encode(Version(3, 0, 2), out));
  EXPECT_EQ(out, hex("08 03 18 02"));
  Version v;
  ASSERT_TRUE(ProtoLess::decode(out, v));
  EXPECT_EQ(v.majorNumber, 3u);
  EXPECT_EQ(v.minorNumber, 0u);
  EXPECT_EQ(v.patchNumber, 2u);
  Version empty;
  EXPECT_FALSE(ProtoLess::decode(Bytes{}, empty));
  EXPECT_FALSE(ProtoLess::decode(hex("08 00 10 00"), empty));
  EXPECT_FALSE(ProtoLess::encode(Version(), out = {}));
}

}  // namespace
