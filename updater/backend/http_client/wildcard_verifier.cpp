/*
 * Turns DER trust anchors into OpenSSL certificates owned by a verifier object, then places them
 * in a new certificate store on an SSL context. from_anchors must succeed first; install can then
 * be called on several contexts, each receiving its own store.
 */
#include "updater/backend/http_client/wildcard_verifier.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace updater::http_client::wildcard_verifier {

// Stops at the first unreadable anchor; the reason text comes from the oldest queued OpenSSL
// error, and the queue is cleared so it cannot show up in later calls. Certificates parsed before
// that are freed by the destructor when the verifier is dropped.
Result<std::shared_ptr<const WildcardForbiddenServerCertverifier>> WildcardForbiddenServerCertverifier::from_anchors(
    const std::vector<std::vector<std::uint8_t>>& anchors) {
  std::shared_ptr<WildcardForbiddenServerCertverifier> verifier(new WildcardForbiddenServerCertverifier());
  for (const auto& der : anchors) {
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (certificate == nullptr) {
      char reason[256] = {};
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      ERR_clear_error();
      return tl::unexpected(Error::fatal(reason).context("Error parsing builtin Root certificate"));
    }
    verifier->anchors_.push_back(certificate);
  }
  return verifier;
}

// The verifier owns one reference to each certificate in anchors_.
WildcardForbiddenServerCertverifier::~WildcardForbiddenServerCertverifier() {
  for (X509* certificate : anchors_) X509_free(certificate);
}

bool WildcardForbiddenServerCertverifier::install(SSL_CTX* ctx) const {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  for (X509* certificate : anchors_) {
    // X509_STORE_add_cert takes its own reference, so the verifier's certificates stay valid for
    // later installs.
    if (X509_STORE_add_cert(store, certificate) != 1) {
      X509_STORE_free(store);
      return false;
    }
  }
  // An anchor is trusted as it is, self-signed or not, as web-PKI verifiers
  // treat trust anchors.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  // The context takes the store over and releases any store it had before.
  SSL_CTX_set_cert_store(ctx, store);
  return true;
}

}  // namespace updater::http_client::wildcard_verifier
