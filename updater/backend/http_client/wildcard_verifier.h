// The server-certificate check of one trust zone: OpenSSL's standard chain
// verification against the zone's anchors only (no system store, no
// SSL_CERT_FILE or SSL_CERT_DIR), with libcurl's standard host-name and
// wildcard matching.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "updater/common/error/error.h"

namespace updater::http_client::wildcard_verifier {

class WildcardForbiddenServerCertverifier {
 public:
  // Anchors as DER certificates; a certificate OpenSSL cannot read fails with
  // "Error parsing builtin Root certificate" (fatal).
  static Result<std::shared_ptr<const WildcardForbiddenServerCertverifier>> from_anchors(
      const std::vector<std::vector<std::uint8_t>>& anchors);
  ~WildcardForbiddenServerCertverifier();
  WildcardForbiddenServerCertverifier(const WildcardForbiddenServerCertverifier&) = delete;
  WildcardForbiddenServerCertverifier& operator=(const WildcardForbiddenServerCertverifier&) = delete;

  // Gives the context a store that holds the anchors and nothing else.
  bool install(SSL_CTX* ctx) const;

 private:
  WildcardForbiddenServerCertverifier() = default;
  std::vector<X509*> anchors_;
};

}  // namespace updater::http_client::wildcard_verifier
