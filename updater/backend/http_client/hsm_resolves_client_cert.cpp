#include "updater/backend/http_client/hsm_resolves_client_cert.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string_view>
#include <vector>

#include "updater/backend/encoding/utf8.h"
#include "updater/backend/http_client/crypto_api_signing_key.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"

namespace cryptoapi {
namespace {

constexpr const char* kTarget = "cryptoapi";

std::vector<std::uint16_t> offeredSchemes(SSL* ssl) {
  std::vector<std::uint16_t> schemes;
  const int count = SSL_get_sigalgs(ssl, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < count; ++i) {
    unsigned char signature = 0, hash = 0;
    SSL_get_sigalgs(ssl, i, nullptr, nullptr, nullptr, &signature, &hash);
    schemes.push_back(static_cast<std::uint16_t>((hash << 8) | signature));
  }
  return schemes;
}

X509* certificateFromDer(const Bytes& der) {
  const unsigned char* cursor = der.data();
  return d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
}

}  // namespace

HsmResolvesClientCert::HsmResolvesClientCert(CryptoApiStore store, std::string key_name)
    : store_(std::move(store)), key_name_(std::move(key_name)) {}

void HsmResolvesClientCert::resolve(SSL* ssl) const {
  const auto schemes = offeredSchemes(ssl);
  UPD_DEBUG(kTarget, "Signature Schemes from Server");
  for (auto scheme : schemes) UPD_DEBUG(kTarget, "0x{:04x}", scheme);

  auto pem = store_.get_zaro_cert();
  if (!pem) {
    UPD_WARN(kTarget, "Unable to get Client Cert from cryptoapi");
    return;
  }
  auto chain = CryptoApiStore::parse_and_map(*pem);
  if (!chain) {
    UPD_WARN(kTarget, "Unable to parse Client Cert from cryptoapi");
    return;
  }
  if (chain->empty()) {
    updater::debug::DebugWriter quoted;
    updater::debug::debugFmt(quoted, updater::encoding::from_utf8_lossy(
                                         std::string_view(reinterpret_cast<const char*>(pem->data()), pem->size())));
    UPD_WARN(kTarget, "Unable to parse PEM ZARO Certificate Chain from Cryptoapi. Received {}", quoted.take());
    return;
  }
  UPD_DEBUG(kTarget, "We always select the ECDSA Signature as we don't have another");

  const CryptoApiSigningKey signingKey(store_.api(), key_name_);
  signingKey.choose_scheme(schemes);
  X509* leaf = certificateFromDer(chain->front());
  EVP_PKEY* key = leaf != nullptr ? signingKey.to_evp_pkey(leaf) : nullptr;
  bool installed = key != nullptr && SSL_use_certificate(ssl, leaf) == 1 && SSL_use_PrivateKey(ssl, key) == 1;
  for (std::size_t i = 1; installed && i < chain->size(); ++i) {
    X509* next = certificateFromDer((*chain)[i]);
    installed = next != nullptr && SSL_add0_chain_cert(ssl, next) == 1;
    if (!installed) X509_free(next);
  }
  X509_free(leaf);
  EVP_PKEY_free(key);
  if (!installed) {
    UPD_WARN(kTarget, "Unable to parse Client Cert from cryptoapi");
    SSL_certs_clear(ssl);
  }
}

}  // namespace cryptoapi
