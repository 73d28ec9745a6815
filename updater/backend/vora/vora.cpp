/*
 * Verifies a compact JWS whose header carries an x5c chain, and returns its payload text.
 * decode_vora splits the token, reads the header, parses the first x5c entry as the end entity,
 * and walks the chain to the given root unless insecure. It then checks the end entity's own rules
 * and verifies an ES256 signature over the signing input with its key, before decoding the payload
 * and refusing an audience claim. Refusals are VoraErrors: jws for token, algorithm and signature
 * faults, chain_verification for certificate rules, cert for bytes that are no certificate.
 */
#include "updater/backend/vora/vora.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "updater/backend/api/updatelist/json_reader.h"
#include "updater/backend/encoding/base64.h"
#include "updater/backend/vora/certificate.h"
#include "updater/common/log/log.h"

namespace vora {
namespace {

constexpr const char* kTarget = "vora";

struct Token {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signingInput;
};

// Cuts at the last two dots: "a.b.c" gives header a, payload b, signature c and signing input
// "a.b"; any further dots stay in the header. The last == 0 test keeps last - 1 from wrapping.
std::optional<Token> split(std::string_view token) {
  const auto last = token.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto middle = token.rfind('.', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  return Token{token.substr(0, middle), token.substr(middle + 1, last - middle - 1), token.substr(last + 1),
               token.substr(0, last)};
}

// The raw r‖s form of ES256 as DER, the form OpenSSL verifies.
std::optional<Bytes> derFromRaw(const Bytes& raw) {
  // ES256 carries r and s as 32-byte big-endian numbers, 64 bytes together; any other length is
  // refused.
  if (raw.size() != 64) return std::nullopt;
  ECDSA_SIG* signature = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds, so on failure each is freed here.
  if (signature == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(signature, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(signature);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(signature, &der);
  ECDSA_SIG_free(signature);
  if (length <= 0) return std::nullopt;
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// True when the claims name an audience; no audience is expected, so such a
// token is not for us. Reading faults surface as the list reader's errors.
std::optional<std::string> audienceCheck(const std::string& claims) {
  // Reads only the top-level members: the first one named aud ends the walk with InvalidAudience,
  // and all others are skipped. A fault while reading becomes "invalid claims: " followed by its
  // text.
  updater::api::updatelist::JsonReader reader(claims, true);
  try {
    reader.beginObject("a map");
    std::string name;
    while (reader.nextMember(name)) {
      if (name == "aud") return std::string("InvalidAudience");
      reader.skipValue();
    }
  } catch (const updater::api::updatelist::JsonError& error) {
    return "invalid claims: " + error.to_string();
  }
  return std::nullopt;
}

std::optional<VoraError> checkChain(const Certificate& endEntity, const std::vector<Bytes>& others,
                                    const Bytes& rootDer) {
  // The chain is the end entity, then the x5c entries in order, then the configured root, so a
  // root also sent in x5c is checked against itself.
  std::vector<Certificate> chain{endEntity};
  for (const auto& der : others) {
    auto certificate = Certificate::from_der(der);
    if (!certificate) return VoraError::cert("invalid certificate", "Reading Chain certificates");
    chain.push_back(std::move(*certificate));
  }
  auto root = Certificate::from_der(rootDer);
  if (!root) return VoraError::cert("invalid certificate", "Reading Root certificate");
  chain.push_back(std::move(*root));

  // Each round checks one adjacent pair; x5c [ee, inter] gives the chain ee, inter, root and the
  // rounds (ee, inter) and (inter, root).
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const Certificate& signedCert = chain[i];
    const Certificate& signer = chain[i + 1];
    // Names are rendered only for the log and for a refusal.
    UPD_DEBUG(kTarget, "Checking certificate '{}'", signer.subject());
    UPD_DEBUG(kTarget, "Check ca validity");
    // The signer is checked first (validity, CA, key usage), then the name link, then the
    // signature, so the first broken rule decides the message.
    if (!signer.valid_now()) return VoraError::chain_verification("CA '" + signer.subject() + "' is expired.");
    UPD_DEBUG(kTarget, "Check if ca certificate is ca");
    if (!signer.is_ca()) {
      return VoraError::chain_verification("CA '" + signer.subject() + "' is missing CA constraint.");
    }
    UPD_DEBUG(kTarget, "Check ca certificate has CertSign constraint");
    if (!signer.has_key_usage()) {
      return VoraError::chain_verification("CA '" + signer.subject() + "' is missing keyUsage constraint.");
    }
    if (!signer.key_usage_cert_sign()) {
      return VoraError::chain_verification("CA '" + signer.subject() + "' is missing keyUsage CertSign.");
    }
    UPD_DEBUG(kTarget, "Verifying subject '{}' with issuer '{}'", signedCert.subject(), signedCert.issuer());
    // Checked before the signature, so a chain under another root is reported by its names.
    if (!signedCert.issuer_matches_subject_of(signer)) {
      return VoraError::chain_verification("Signer subject '" + signer.subject() + "' not matching signed issuer '" +
                                           signedCert.issuer() + "'");
    }
    if (!signedCert.signed_by(signer)) {
      return VoraError::chain_verification("Signature verification failed for signed '" + signedCert.subject() +
                                           "' and issuer '" + signer.subject() + "'");
    }
  }
  return std::nullopt;
}

std::optional<VoraError> checkEndEntity(const Certificate& endEntity) {
  UPD_DEBUG(kTarget, "Checking EE for constraints '{}'", endEntity.subject());
  // Checked in this order with validity last, so an end entity that breaks several rules reports
  // the first one.
  if (endEntity.is_ca()) return VoraError::chain_verification("End Entity must not have CA constraint");
  if (!endEntity.has_key_usage()) return VoraError::chain_verification("End Entity is missing keyUsage constraint");
  if (!endEntity.key_usage_digital_signature()) {
    return VoraError::chain_verification("End Entity must have digitalSignature keyUsage");
  }
  if (!endEntity.has_extended_key_usage()) {
    return VoraError::chain_verification("End Entity is missing extendedKeyUsage constraint");
  }
  if (!endEntity.extended_key_usage_code_signing()) {
    return VoraError::chain_verification("End Entity must have codeSigning extendedKeyUsage");
  }
  if (!endEntity.valid_now()) {
    return VoraError::chain_verification("End Entity '" + endEntity.subject() + "' is expired.");
  }
  return std::nullopt;
}

}  // namespace

tl::expected<std::string, VoraError> decode_vora(std::string_view token, const Bytes& root_der, bool insecure) {
  UPD_INFO(kTarget, "Decoding VORA");
  const auto parts = split(token);
  if (!parts) return tl::unexpected(VoraError::jws("InvalidToken"));
  const auto headerBytes = updater::encoding::decode_base64url(parts->header);
  if (!headerBytes) return tl::unexpected(VoraError::jws("InvalidToken: header is not base64url"));
  const auto header = nlohmann::json::parse(headerBytes->begin(), headerBytes->end(), nullptr, false);
  if (header.is_discarded() || !header.is_object()) return tl::unexpected(VoraError::jws("InvalidToken: header"));

  const auto x5c = header.find("x5c");
  // An absent x5c, a null one or an empty list reports missing certificates; only a present value
  // that is no list is a token fault.
  if (x5c == header.end() || !x5c->is_array() || x5c->empty()) {
    if (x5c != header.end() && !x5c->is_array() && !x5c->is_null()) {
      return tl::unexpected(VoraError::jws("InvalidToken: x5c is no list"));
    }
    return tl::unexpected(VoraError::chain_verification("Missing x5c certificates"));
  }
  std::vector<Bytes> certificates;
  for (const auto& entry : *x5c) {
    if (!entry.is_string()) return tl::unexpected(VoraError::jws("InvalidToken: x5c entry"));
    // x5c entries are standard base64, not base64url like the token parts.
    auto der = updater::encoding::decode_base64(entry.get_ref<const std::string&>());
    if (!der) return tl::unexpected(VoraError::jws("InvalidToken: x5c entry is not base64"));
    certificates.push_back(std::move(*der));
  }
  // Not empty here, since an empty x5c was refused above.
  auto endEntity = Certificate::from_der(certificates.front());
  if (!endEntity) return tl::unexpected(VoraError::cert("invalid certificate", "Error parsing EE certificate"));

  // Insecure mode drops only the chain walk; the end-entity rules and the token signature still
  // apply.
  if (insecure) {
    UPD_WARN(kTarget, "Vora Validator in insecure mode. Validation of chain skipped");
  } else if (auto fault = checkChain(*endEntity, {certificates.begin() + 1, certificates.end()}, root_der)) {
    return tl::unexpected(*fault);
  }
  if (auto fault = checkEndEntity(*endEntity)) return tl::unexpected(*fault);

  const auto alg = header.find("alg");
  // Only the exact string ES256 passes. It is checked after the certificates, so a token with both
  // a bad chain and a bad alg reports the chain.
  if (alg == header.end() || !alg->is_string() || alg->get_ref<const std::string&>() != "ES256") {
    return tl::unexpected(VoraError::jws("InvalidAlgorithm"));
  }
  const auto raw = updater::encoding::decode_base64url(parts->signature);
  const auto der = raw ? derFromRaw(*raw) : std::nullopt;
  if (!der) return tl::unexpected(VoraError::jws("InvalidSignature"));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash covers the header and payload text as received, dot included.
  SHA256(reinterpret_cast<const unsigned char*>(parts->signingInput.data()), parts->signingInput.size(), digest);
  if (!endEntity->verifies_digest(digest, sizeof digest, der->data(), der->size())) {
    return tl::unexpected(VoraError::jws("InvalidSignature"));
  }
  // Decoded only after the signature holds.
  const auto payload = updater::encoding::decode_base64url(parts->payload);
  if (!payload) return tl::unexpected(VoraError::jws("InvalidToken: payload is not base64url"));
  std::string claims(payload->begin(), payload->end());
  if (auto fault = audienceCheck(claims)) return tl::unexpected(VoraError::jws(*fault));
  // The claims are returned as decoded text; no time claim such as exp is checked.
  return claims;
}

}  // namespace vora
