// The client's private key as the TLS library sees it: an EC key that holds
// only the certificate's public key and whose signing goes to the HSM.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updater/backend/cryptoapi/crypto_api.h"
#include "updater/backend/http_client/crypto_api_signer.h"

namespace cryptoapi {

class CryptoApiSigningKey {
 public:
  CryptoApiSigningKey(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string key_name);

  // A key with the certificate's public key that signs through a new
  // CryptoApiSigner; nullptr when the certificate's key is not an EC key.
  // The caller owns the result.
  EVP_PKEY* to_evp_pkey(X509* certificate) const;

  // Whatever the server offered, the HSM signer is the one we have.
  CryptoApiSigner choose_scheme(const std::vector<std::uint16_t>& offered) const;
  const char* algorithm() const { return "ECDSA"; }

 private:
  std::shared_ptr<cryptoapi_sys::CryptoApi> api_;
  std::string key_name_;
};

}  // namespace cryptoapi
