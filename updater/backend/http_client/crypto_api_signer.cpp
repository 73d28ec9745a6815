#include "updater/backend/http_client/crypto_api_signer.h"

#include <fmt/format.h>

#include "updater/common/log/log.h"

namespace cryptoapi {
namespace {

constexpr const char* kTarget = "cryptoapi";

std::string hex(const cryptoapi_sys::Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

}  // namespace

CryptoApiSigner::CryptoApiSigner(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string key_name)
    : api_(std::move(api)), key_name_(std::move(key_name)) {}

tl::expected<cryptoapi_sys::Bytes, std::string> CryptoApiSigner::sign(const cryptoapi_sys::Bytes& digest) const {
  // OpenSSL computes the SHA-256 of the handshake itself and hands us only
  // that digest, so the digest is what is logged and signed here.
  UPD_DEBUG(kTarget, "Message to sign: {}", hex(digest));
  auto signature = api_->sign_without_hash(key_name_, digest);
  if (!signature) return tl::unexpected(std::string("Sign call to cryptoapi failed"));
  UPD_DEBUG(kTarget, "Signed {}", hex(*signature));
  return std::move(*signature);
}

}  // namespace cryptoapi
