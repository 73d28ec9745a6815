/*
 * Wraps Botan's base64 decoding, turning an empty input or any decoding exception into an empty
 * string.
 */
#include "tunnelgate/utils/base64_utils/base64_utils.h"

#include <botan/base64.h>

#include <exception>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate::base64_utils {

std::string decode(const std::string& encoded) {
  if (encoded.empty()) return {};
  try {
    // True lets Botan ignore whitespace.
    const auto bytes = Botan::base64_decode(encoded, true);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    TG_WARN("Exception caught while decoding base64 payload.");
    return {};
  }
}

}  // namespace tunnel_gate::base64_utils
