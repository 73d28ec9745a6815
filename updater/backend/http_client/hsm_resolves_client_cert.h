// Supplies the client certificate in every handshake whose server asks for
// one: the chain is read anew from the HSM each time, the key stays there.
#pragma once

#include <openssl/types.h>

#include <string>

#include "updater/backend/cryptoapi/crypto_api_store.h"

namespace cryptoapi {

class HsmResolvesClientCert {
 public:
  HsmResolvesClientCert(CryptoApiStore store, std::string key_name);

  // Called from the TLS library's certificate callback. Puts the chain and
  // the HSM-backed key on the connection, or leaves it without a certificate
  // (warn line) so the handshake goes on and the server decides.
  void resolve(SSL* ssl) const;
  bool has_certs() const { return true; }

 private:
  CryptoApiStore store_;
  std::string key_name_;
};

}  // namespace cryptoapi
