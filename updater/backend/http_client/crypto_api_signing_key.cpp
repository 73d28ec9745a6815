// The EC_KEY_METHOD interface is deprecated in OpenSSL 3 but is the way its
// TLS stack lets a key live outside the process (no provider of our own).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "updater/backend/http_client/crypto_api_signing_key.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include <fmt/format.h>

#include "updater/common/log/log.h"

namespace cryptoapi {
namespace {

constexpr const char* kTarget = "cryptoapi";

void freeKey(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<CryptoApiSigningKey*>(pointer);
}

int exIndex() {
  static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKey);
  return index;
}

int signWithHsm(int, const unsigned char* digest, int digestLength, unsigned char* signature,
                unsigned int* signatureLength, const BIGNUM*, const BIGNUM*, EC_KEY* key) {
  const auto* signingKey = static_cast<const CryptoApiSigningKey*>(EC_KEY_get_ex_data(key, exIndex()));
  if (signingKey == nullptr || digestLength < 0) return 0;
  const CryptoApiSigner signer = signingKey->choose_scheme({});
  auto result = signer.sign(cryptoapi_sys::Bytes(digest, digest + digestLength));
  const int room = ECDSA_size(key);
  if (!result || room <= 0 || result->size() > static_cast<std::size_t>(room)) {
    ERR_raise_data(ERR_LIB_USER, ERR_R_OPERATION_FAIL, "Sign call to cryptoapi failed");
    return 0;
  }
  std::memcpy(signature, result->data(), result->size());
  *signatureLength = static_cast<unsigned int>(result->size());
  return 1;
}

const EC_KEY_METHOD* hsmMethod() {
  static const EC_KEY_METHOD* method = [] {
    EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
                EC_KEY*) = nullptr;
    int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
    ECDSA_SIG* (*signSig)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*) = nullptr;
    EC_KEY_METHOD_get_sign(m, &sign, &setup, &signSig);
    EC_KEY_METHOD_set_sign(m, signWithHsm, setup, signSig);
    return m;
  }();
  return method;
}

}  // namespace

CryptoApiSigningKey::CryptoApiSigningKey(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string key_name)
    : api_(std::move(api)), key_name_(std::move(key_name)) {}

CryptoApiSigner CryptoApiSigningKey::choose_scheme(const std::vector<std::uint16_t>& offered) const {
  if (!offered.empty()) {
    std::string list;
    for (auto scheme : offered) list += fmt::format("{}0x{:04x}", list.empty() ? "" : ", ", scheme);
    UPD_DEBUG(kTarget, "In choose_scheme: [{}]. We create our HSM Signer", list);
  }
  return CryptoApiSigner(api_, key_name_);
}

EVP_PKEY* CryptoApiSigningKey::to_evp_pkey(X509* certificate) const {
  const EC_KEY* certified = EVP_PKEY_get0_EC_KEY(X509_get0_pubkey(certificate));
  if (certified == nullptr) return nullptr;
  EC_KEY* key = EC_KEY_new();
  EVP_PKEY* pkey = EVP_PKEY_new();
  const bool built = key != nullptr && pkey != nullptr && EC_KEY_set_method(key, hsmMethod()) == 1 &&
                     EC_KEY_set_group(key, EC_KEY_get0_group(certified)) == 1 &&
                     EC_KEY_set_public_key(key, EC_KEY_get0_public_key(certified)) == 1;
  if (!built) {
    EC_KEY_free(key);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  EC_KEY_set_ex_data(key, exIndex(), new CryptoApiSigningKey(*this));
  EVP_PKEY_assign_EC_KEY(pkey, key);
  return pkey;
}

}  // namespace cryptoapi
