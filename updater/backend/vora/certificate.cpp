/*
 * Holds a parsed OpenSSL certificate together with its own copy of the to-be-signed bytes cut from
 * the input DER. from_der lets OpenSSL parse the bytes, then uses a small DER length reader to
 * demand that the input is exactly one element and to slice out its first inner element. signed_by
 * hashes that slice with SHA-256 and passes the digest to the signer's verifies_digest, which
 * accepts only a P-256 key.
 */
#include "updater/backend/vora/certificate.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vora {
namespace {

// The length of the DER element (tag, length, contents) at the front, or 0.
std::size_t elementLength(const std::uint8_t* data, std::size_t size) {
  // For example, 30 82 01 0A is the long form with two length bytes: 0x010A = 266, header 4,
  // element 270. Short form 30 45 gives 2 + 0x45 = 71. A zero count, or more than four length
  // bytes, yields 0.
  if (size < 2) return 0;
  std::size_t length = data[1];
  std::size_t header = 2;
  if ((length & 0x80) != 0) {
    const std::size_t count = length & 0x7f;
    if (count == 0 || count > 4 || size < 2 + count) return 0;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[2 + i];
    header += count;
  }
  return header + length <= size ? header + length : 0;
}

// No bounds check here; from_der calls this only after elementLength has accepted the same bytes.
std::size_t headerLength(const std::uint8_t* data) { return (data[1] & 0x80) != 0 ? 2 + (data[1] & 0x7fu) : 2; }

std::string nameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text = length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
  BIO_free(bio);
  return text;
}

std::vector<std::uint8_t> encoded(const X509_NAME* name) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  // Empty on failure, which issuer_matches_subject_of treats as no match.
  if (length <= 0) return {};
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

bool isP256(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t length = 0;
  // Only the named group prime256v1 passes; an RSA key or another curve is refused before any
  // context is made.
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
         std::string(group, length) == "prime256v1";
}

}  // namespace

std::optional<Certificate> Certificate::from_der(const std::vector<std::uint8_t>& der) {
  const unsigned char* cursor = der.data();
  X509* raw = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (raw == nullptr) return std::nullopt;
  std::shared_ptr<X509> x509(raw, X509_free);
  // d2i_X509 may stop early; both tests refuse trailing bytes and an outer length that does not
  // span the input exactly.
  if (cursor != der.data() + der.size() || elementLength(der.data(), der.size()) != der.size()) return std::nullopt;
  // The TBS starts right after the outer SEQUENCE's header; copying it keeps the signed bytes as
  // received, not as OpenSSL might re-encode them.
  const std::size_t outer = headerLength(der.data());
  const std::size_t tbsLength = elementLength(der.data() + outer, der.size() - outer);
  if (tbsLength == 0) return std::nullopt;
  return Certificate(std::move(x509), std::vector<std::uint8_t>(der.begin() + static_cast<std::ptrdiff_t>(outer),
                                                                der.begin() + static_cast<std::ptrdiff_t>(outer + tbsLength)));
}

std::string Certificate::subject() const { return nameText(X509_get_subject_name(x509_.get())); }

std::string Certificate::issuer() const { return nameText(X509_get_issuer_name(x509_.get())); }

bool Certificate::issuer_matches_subject_of(const Certificate& signer) const {
  const auto issuer = encoded(X509_get_issuer_name(x509_.get()));
  // Encodings are compared byte for byte, so names that would be equal only after normalising do
  // not match.
  return !issuer.empty() && issuer == encoded(X509_get_subject_name(signer.x509_.get()));
}

bool Certificate::valid_now() const {
  return X509_cmp_current_time(X509_get0_notBefore(x509_.get())) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(x509_.get())) > 0;
}

bool Certificate::is_ca() const {
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(x509_.get(), NID_basic_constraints, nullptr, nullptr));
  // An absent or unreadable basicConstraints extension counts as not a CA.
  const bool ca = constraints != nullptr && constraints->ca != 0;
  BASIC_CONSTRAINTS_free(constraints);
  return ca;
}

bool Certificate::has_key_usage() const { return (X509_get_extension_flags(x509_.get()) & EXFLAG_KUSAGE) != 0; }

bool Certificate::key_usage_cert_sign() const {
  // X509_get_key_usage reports every bit set when the extension is absent, so the presence flag is
  // checked first.
  return has_key_usage() && (X509_get_key_usage(x509_.get()) & KU_KEY_CERT_SIGN) != 0;
}

bool Certificate::key_usage_digital_signature() const {
  return has_key_usage() && (X509_get_key_usage(x509_.get()) & KU_DIGITAL_SIGNATURE) != 0;
}

bool Certificate::has_extended_key_usage() const {
  return (X509_get_extension_flags(x509_.get()) & EXFLAG_XKUSAGE) != 0;
}

bool Certificate::extended_key_usage_code_signing() const {
  return has_extended_key_usage() && (X509_get_extended_key_usage(x509_.get()) & XKU_CODE_SIGN) != 0;
}

bool Certificate::verifies_digest(const unsigned char* digest, std::size_t digestLength,
                                  const unsigned char* derSignature, std::size_t signatureLength) const {
  EVP_PKEY* key = X509_get0_pubkey(x509_.get());
  if (!isP256(key)) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, derSignature, signatureLength, digest, digestLength) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

bool Certificate::signed_by(const Certificate& signer) const {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, x509_.get());
  if (signature == nullptr) return false;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The digest covers the stored TBS bytes; the signature algorithm the certificate names is not
  // consulted.
  SHA256(tbs_.data(), tbs_.size(), digest);
  return signer.verifies_digest(digest, sizeof digest, ASN1_STRING_get0_data(signature),
                                static_cast<std::size_t>(ASN1_STRING_length(signature)));
}

}  // namespace vora
