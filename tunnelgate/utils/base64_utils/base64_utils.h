// Decoding of the base64 credentials that a client sends to the proxy.
#pragma once

#include <string>

namespace tunnel_gate::base64_utils {

// The decoded bytes as text; whitespace in the input is ignored. Empty for
// an empty input and for one that is not base64.
std::string decode(const std::string& encoded);

}  // namespace tunnel_gate::base64_utils
