// Signs one TLS handshake with the HSM key: the TLS library hands over the
// digest of the handshake, which the HSM signs as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "updater/backend/cryptoapi/crypto_api.h"

namespace cryptoapi {

class CryptoApiSigner {
 public:
  // ECDSA with P-256 and SHA-256, the only scheme the client offers.
  static constexpr std::uint16_t kScheme = 0x0403;

  CryptoApiSigner(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string key_name);

  // The HSM's DER signature of the digest, or "Sign call to cryptoapi failed".
  tl::expected<cryptoapi_sys::Bytes, std::string> sign(const cryptoapi_sys::Bytes& digest) const;
  std::uint16_t scheme() const { return kScheme; }

 private:
  std::shared_ptr<cryptoapi_sys::CryptoApi> api_;
  std::string key_name_;
};

}  // namespace cryptoapi
