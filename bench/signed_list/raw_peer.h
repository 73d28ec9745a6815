// The peer of the signed-list benchmark: only the cryptography of a signed
// list with OpenSSL (base64url decoding, two certificates from DER, the two
// chain signatures and the ES256 signature), no checks beyond them.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct RawInput {
  std::string token;                      // the compact JWS
  std::vector<std::string> x5cBase64;     // end entity, intermediate
  std::vector<unsigned char> rootDer;
};

// True when every signature verifies.
bool rawVerify(const RawInput& input);

}  // namespace bench
