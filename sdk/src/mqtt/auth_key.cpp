/*
 * Builds the key from the client id. Example: id "abc" gives its 3 bytes followed by 13 pad bytes.
 */
#include "sdk/src/mqtt/auth_key.h"

#include <algorithm>

namespace fennic::clsdk::mqtt {

SipHashKey deriveAuthKey(std::string_view clientId, std::uint8_t padByte) {
  SipHashKey key;
  key.fill(padByte);
  std::copy_n(clientId.begin(), std::min(clientId.size(), key.size()), key.begin());
  return key;
}

}  // namespace fennic::clsdk::mqtt
