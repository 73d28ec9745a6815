// One X.509 certificate of a signed list's chain with the checks the chain
// walk needs. Names are compared as their encoded bytes; signatures are
// checked as ECDSA P-256 with SHA-256 over the to-be-signed bytes as they
// arrived, whatever algorithm the certificate declares.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vora {

class Certificate {
 public:
  // Nothing when the bytes are not exactly one DER certificate.
  static std::optional<Certificate> from_der(const std::vector<std::uint8_t>& der);

  std::string subject() const;  // RFC 2253 text
  std::string issuer() const;
  bool issuer_matches_subject_of(const Certificate& signer) const;
  bool valid_now() const;
  bool is_ca() const;
  bool has_key_usage() const;
  bool key_usage_cert_sign() const;
  bool key_usage_digital_signature() const;
  bool has_extended_key_usage() const;
  bool extended_key_usage_code_signing() const;
  // This certificate's signature verifies with the signer's P-256 key.
  bool signed_by(const Certificate& signer) const;
  // An ECDSA P-256 signature (DER) of a SHA-256 digest with this certificate's key.
  bool verifies_digest(const unsigned char* digest, std::size_t digestLength, const unsigned char* derSignature,
                       std::size_t signatureLength) const;

 private:
  Certificate(std::shared_ptr<X509> x509, std::vector<std::uint8_t> tbs)
      : x509_(std::move(x509)), tbs_(std::move(tbs)) {}
  std::shared_ptr<X509> x509_;
  std::vector<std::uint8_t> tbs_;  // the to-be-signed bytes as received
};

}  // namespace vora
