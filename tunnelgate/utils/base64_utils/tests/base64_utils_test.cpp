/*
 * Checks decoding against plain, whitespace-broken, binary and invalid inputs, and each failure
 * names its input.
 */
#include "tunnelgate/utils/base64_utils/base64_utils.h"

#include <gtest/gtest.h>

namespace tunnel_gate {
namespace {

TEST(Base64Utils, DecodesIgnoringWhitespaceAndRefusesWhatIsNotBase64) {
  struct Case {
    std::string encoded;
    std::string decoded;
  };
  // The binary case holds a zero byte, so its length must be given explicitly.
  const Case cases[] = {
      {"", ""},
      {"b3XxHEvtVNDoAOL=", "op-1:secret"},
      {"b3At MTpz\r\nZWNy\tZXQ=", "op-1:secret"},
      {"AAE=", std::string("\0\1", 2)},
      {"not base64!", ""},
      {"A", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_utils::decode(c.encoded), c.decoded) << c.encoded;
}

}  // namespace
}  // namespace tunnel_gate
