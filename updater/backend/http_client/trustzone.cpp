/*
 * Builds the updater's two HTTPS clients from certificates read out of the cryptoapi store. Each
 * builder function starts from default_client_builder with its zone's proxy user. It reads the
 * trust anchors through readAnchors and hands them to add_trust_anchors on a fresh TlsConfig. The
 * builder then takes the finished config as preconfigured TLS. The backend client also reads and
 * parses the client chain, logs each certificate at debug level, and installs an HSM-backed
 * resolver for the client certificate. Each failure returns early as an error, so no client is
 * built after a failed step.
 */
#include "updater/backend/http_client/trustzone.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string_view>

#include "updater/backend/encoding/utf8.h"
#include "updater/backend/http_client/client_builder.h"
#include "updater/backend/http_client/hsm_resolves_client_cert.h"
#include "updater/common/log/log.h"

namespace updater::http_client::cryptoapi {
namespace {

// Log target for every log call in this file; logClientChain also checks it with log::enabled
// before decoding anything.
constexpr const char* kTarget = "updater::http_client";
// Registries answer large blobs with redirects to object storage.
constexpr long kRegistryRedirects = 5;

using Certificates = std::vector<std::vector<std::uint8_t>>;

// Reads a certificate item: "<message>" with the cause on failure, a fatal
// "<empty message>" when it holds no certificate.
template <typename Read>
Result<Certificates> readAnchors(Read&& read, const std::string& message, const std::string& emptyMessage) {
  // read is called once; on failure only its debug text is kept, made fatal and given message as
  // context.
  auto pem = read();
  if (!pem) return tl::unexpected(Error::fatal(pem.error().debug()).context(message));
  // parse_and_map turns the PEM text into a list of certificates; a parse error is wrapped the
  // same way as a read error.
  auto certificates = ::cryptoapi::CryptoApiStore::parse_and_map(*pem);
  if (!certificates) return tl::unexpected(Error::fatal(certificates.error()).context(message));
  // An empty list has no cause to wrap, so it fails with emptyMessage alone.
  if (certificates->empty()) return tl::unexpected(Error::fatal(emptyMessage));
  return std::move(*certificates);
}

// A length of zero or below gives the empty string, so data is only read when the BIO reported
// content.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Prints the name in RFC 2253 form into a temporary memory BIO, copies the text and frees the BIO
// before returning.
std::string nameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  std::string text = bioText(bio);
  BIO_free(bio);
  return text;
}

// Same pattern as nameText, with the text ASN1_TIME_print gives for a time.
std::string timeText(const ASN1_TIME* time) {
  BIO* bio = BIO_new(BIO_s_mem());
  ASN1_TIME_print(bio, time);
  std::string text = bioText(bio);
  BIO_free(bio);
  return text;
}

// X509_get_key_usage returns UINT32_MAX when the certificate has no key-usage extension; that case
// reads "none".
std::string keyUsageText(X509* certificate) {
  const std::uint32_t usage = X509_get_key_usage(certificate);
  if (usage == UINT32_MAX) return "none";
  // The table's order fixes the order of names in the text; KU_NON_REPUDIATION is shown as
  // ContentCommitment.
  static const std::pair<std::uint32_t, const char*> names[] = {
      {KU_DIGITAL_SIGNATURE, "DigitalSignature"}, {KU_NON_REPUDIATION, "ContentCommitment"},
      {KU_KEY_ENCIPHERMENT, "KeyEncipherment"},   {KU_DATA_ENCIPHERMENT, "DataEncipherment"},
      {KU_KEY_AGREEMENT, "KeyAgreement"},         {KU_KEY_CERT_SIGN, "KeyCertSign"},
      {KU_CRL_SIGN, "CrlSign"},                   {KU_ENCIPHER_ONLY, "EncipherOnly"},
      {KU_DECIPHER_ONLY, "DecipherOnly"}};
  std::string text;
  for (const auto& [bit, name] : names) {
    // Joins the names of set bits with ", ", e.g. a usage with the digital-signature and
    // key-encipherment bits gives "DigitalSignature, KeyEncipherment".
    if ((usage & bit) != 0) text += (text.empty() ? "" : ", ") + std::string(name);
  }
  // An extension where none of the listed bits is set also reads "none".
  return text.empty() ? "none" : text;
}

std::string extendedKeyUsageText(X509* certificate) {
  // X509_get_ext_d2i decodes the extension into a new stack owned by this function; null when the
  // extension is absent, shown as "none".
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
  if (usages == nullptr) return "none";
  std::string text;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
    // OBJ_obj2txt with no_name 0 gives OpenSSL's name for a known OID, otherwise dotted numbers;
    // the 128-byte buffer bounds the text, which stays NUL-terminated when truncated.
    char name[128] = {};
    OBJ_obj2txt(name, sizeof name, sk_ASN1_OBJECT_value(usages, i), 0);
    text += (text.empty() ? "" : ", ") + std::string(name);
  }
  // Frees the decoded stack and its objects once every name has been copied out.
  EXTENDED_KEY_USAGE_free(usages);
  return text.empty() ? "none" : text;
}

void logClientChain(const Certificates& chain) {
  // Returns before decoding anything unless debug logging is on for kTarget, so the parsing below
  // costs nothing otherwise.
  if (!log::enabled(log::Level::Debug, kTarget)) return;
  for (const auto& der : chain) {
    const unsigned char* cursor = der.data();
    // Decodes one DER certificate per entry; one that fails to decode is reported as a warning and
    // the remaining ones are still logged.
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (certificate == nullptr) {
      UPD_WARN(kTarget, "Error parsing client certificate");
      continue;
    }
    UPD_DEBUG(kTarget, "Client certificate");
    UPD_DEBUG(kTarget, "subject {}", nameText(X509_get_subject_name(certificate)));
    UPD_DEBUG(kTarget, "issuer {}", nameText(X509_get_issuer_name(certificate)));
    UPD_DEBUG(kTarget, "key usage {}", keyUsageText(certificate));
    UPD_DEBUG(kTarget, "extended key usage {}", extendedKeyUsageText(certificate));
    UPD_DEBUG(kTarget, "validity {} to {}", timeText(X509_get0_notBefore(certificate)),
              timeText(X509_get0_notAfter(certificate)));
    // Each decoded certificate is freed before the next one is read.
    X509_free(certificate);
  }
}

}  // namespace

// Registry client: trusts the root bundle, presents no client certificate and follows up to
// kRegistryRedirects redirects, with the download server's proxy user.
Result<HttpClient> third_party_trustzone(const settings::Settings& settings, const ::cryptoapi::CryptoApiStore& store,
                                         std::vector<std::string> test_connect_to) {
  // A builder error is passed on as it is, not made fatal.
  auto builder = default_client_builder(settings.http_proxy, proxy_username_download_server, settings.http);
  if (!builder) return tl::unexpected(builder.error());
  UPD_DEBUG(kTarget, "Get Root cert from cryptoapi");
  auto anchors = readAnchors([&] { return store.get_root_cert_bundle(); }, "Unable to get Root Cert Bundle from cryptoapi",
                             "No parsable Third Party ROOT Certificate could be read from cryptoapi. Cannot proceed "
                             "without ROOT certificate");
  if (!anchors) return tl::unexpected(anchors.error());
  // The anchors go into a fresh TlsConfig, so nothing from an earlier config carries over.
  auto tls = add_trust_anchors(*anchors, TlsConfig{});
  if (!tls) return tl::unexpected(tls.error());
  // set_defaults_to_client_config completes the TLS config before the builder takes it;
  // test_connect_to is passed through as given, empty by default.
  return std::move(builder->use_preconfigured_tls(set_defaults_to_client_config(std::move(*tls)))
                       .max_redirects(kRegistryRedirects)
                       .connect_to(std::move(test_connect_to)))
      .build();
}

// Backend client: trusts the ROOT item, presents the ZARO chain with the HSM-held key and uses the
// update server's proxy user; no max_redirects is set here.
Result<HttpClient> container_update_trustzone(const settings::Settings& settings,
                                              const ::cryptoapi::CryptoApiStore& store,
                                              std::vector<std::string> test_connect_to) {
  auto builder = default_client_builder(settings.http_proxy, proxy_username_update_server, settings.http);
  if (!builder) return tl::unexpected(builder.error());
  UPD_INFO(kTarget, "Using TLS config from cryptoapi");
  UPD_DEBUG(kTarget, "Get Root cert from cryptoapi");
  auto anchors = readAnchors(
      [&] { return store.get_root_cert(); }, "Unable to get ROOT cert from cryptoapi",
      "No parsable ROOT Certificate could be read from cryptoapi. Cannot proceed without ROOT certificate");
  if (!anchors) return tl::unexpected(anchors.error());

  UPD_DEBUG(kTarget, "Configure client certificate from cryptoapi");
  // The chain gets the same error wrapping as readAnchors, but an empty result is handled below so
  // the received text can be logged.
  auto chainPem = store.get_zaro_cert();
  if (!chainPem) {
    return tl::unexpected(Error::fatal(chainPem.error().debug()).context("Unable to get Client Cert from cryptoapi"));
  }
  auto chain = ::cryptoapi::CryptoApiStore::parse_and_map(*chainPem);
  if (!chain) return tl::unexpected(Error::fatal(chain.error()).context("Failed to read Client Certificate PEM"));
  // An empty parse result logs the received bytes, decoded lossily as UTF-8 so invalid bytes still
  // print, before failing.
  if (chain->empty()) {
    UPD_ERROR(kTarget, "Unable to parse PEM ZARO Certificate Chain from Cryptoapi or empty List. Received\n{}",
              encoding::from_utf8_lossy(
                  std::string_view(reinterpret_cast<const char*>(chainPem->data()), chainPem->size())));
    return tl::unexpected(Error::fatal("Cannot proceed without ZARO Certificate"));
  }
  // Logged before the TLS config is built, so the chain shows in the debug log even if a later
  // step fails.
  logClientChain(*chain);

  auto tls = add_trust_anchors(*anchors, TlsConfig{});
  if (!tls) return tl::unexpected(tls.error());
  UPD_DEBUG(kTarget, "Configure client certificate from hsm");
  // The chain read above served the checks and the log; every handshake
  // reads it anew from the HSM.
  tls->client_cert_resolver =
      std::make_shared<const ::cryptoapi::HsmResolvesClientCert>(store, store.client_cert_tag());
  // Built like the registry client except for the redirect limit.
  return std::move(builder->use_preconfigured_tls(set_defaults_to_client_config(std::move(*tls)))
                       .connect_to(std::move(test_connect_to)))
      .build();
}

}  // namespace updater::http_client::cryptoapi
