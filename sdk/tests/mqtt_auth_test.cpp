// SipHash-2-4-128 and the key derivation of the enhanced authentication.
#include <gtest/gtest.h>

#include <string>

#include "sdk/src/mqtt/auth_key.h"
#include "sdk/src/mqtt/siphash.h"

namespace fennic::clsdk::mqtt {
namespace {

// Two lowercase digits per byte, high nibble first: byte 0xa3 gives "a3".
std::string hex(const SipHash128& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The published vectors of the reference implementation (128-bit output):
// key 00 01 .. 0f, message 00 01 .. (n-1).
TEST(SipHashTest, MatchesTheReferenceVectors) {
  SipHashKey key;
  std::uint8_t message[64];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 64; ++i) message[i] = static_cast<std::uint8_t>(i);
  const struct {
    std::size_t length;
    const char* expected;
  } vectors[] = {
      {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
      {2, "8177228da4a45dc7fca38bdef60affe4"},  {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},
      {8, "3b62a9ba6258f5610f83e264f31497b4"},  {15, "5493e99933b0a8117e08ec0f97cfc3d9"},
      {16, "6ee2a4ca67b054bbfd3315bf85230577"}, {63, "5150d1772f50834a503e069a973fbd7c"},
  };
  for (const auto& v : vectors) {
    // Each length hashes a prefix of the same 64-byte message under the same key.
    EXPECT_EQ(hex(sipHash24_128(key, message, v.length)), v.expected) << "length " << v.length;
  }
}

TEST(AuthKeyTest, DerivesSixteenBytesFromTheClientId) {
  const auto asString = [](const SipHashKey& k) { return std::string(k.begin(), k.end()); };
  const std::string pad(1, static_cast<char>(kAuthKeyPadByte));
  // The key is the id's first 16 bytes, padded with kAuthKeyPadByte when the id is shorter:
  // "abcde" gives 5 bytes and 11 pad bytes; an empty id gives 16 pad bytes.
  const struct {
    std::string clientId;
    std::string key;
  } cases[] = {
      {"abcde", "abcde" + std::string(11, pad[0])},
      {"abcdefghijklmnopqrstuvw", "abcdefghijklmnop"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"", std::string(16, pad[0])},
  };
  for (const auto& c : cases) EXPECT_EQ(asString(deriveAuthKey(c.clientId)), c.key) << c.clientId;
  // The second argument replaces the pad byte: "ab" with 0x00 gives "ab" and 14 zero bytes.
  EXPECT_EQ(asString(deriveAuthKey("ab", 0x00)), std::string("ab") + std::string(14, '\0'));
}

}  // namespace
}  // namespace fennic::clsdk::mqtt
