// Verification of a signed update list: a compact JWS (ES256) whose "x5c"
// chain must lead to the root certificate kept in the HSM. The result is the
// verified payload (the list's claims) as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "updater/backend/vora/vora_error.h"

namespace vora {

using Bytes = std::vector<std::uint8_t>;

// root_der: the HSM root (DER). insecure: the chain is not verified (warn
// line); the end-entity checks and the signature still are.
tl::expected<std::string, VoraError> decode_vora(std::string_view token, const Bytes& root_der, bool insecure);

}  // namespace vora
