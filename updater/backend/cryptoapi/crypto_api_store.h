// The certificate items of the HSM: the backend root ("ROOT"), the registry
// roots ("ROOT_BUNDLE") and the vehicle's client chain (client_cert_tag).
// Copies share the same binding.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "updater/backend/cryptoapi/crypto_api.h"

namespace cryptoapi {

using Bytes = cryptoapi_sys::Bytes;

class CryptoApiStore {
 public:
  // Blocks the calling thread between two attempts of a read.
  using Pause = std::function<void(std::chrono::seconds)>;

  CryptoApiStore(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string client_cert_tag);
  // For tests: the pause between attempts in place of sleeping.
  CryptoApiStore(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string client_cert_tag, Pause pause);

  // Each read makes up to six attempts with a one-second pause after each of
  // the first five failures; the sixth attempt's result is returned as it is.
  tl::expected<Bytes, cryptoapi_sys::Error> get_root_cert() const;
  tl::expected<Bytes, cryptoapi_sys::Error> get_root_cert_bundle() const;
  tl::expected<Bytes, cryptoapi_sys::Error> get_zaro_cert() const;

  // The DER bodies of the CERTIFICATE sections of PEM bytes, in order (other
  // sections and text outside sections skipped; possibly none), or
  // "Unable to parse root certificates: " and the reader's error.
  static tl::expected<std::vector<Bytes>, std::string> parse_and_map(const Bytes& pem);

  const std::shared_ptr<cryptoapi_sys::CryptoApi>& api() const { return api_; }
  const std::string& client_cert_tag() const { return client_cert_tag_; }

 private:
  tl::expected<Bytes, cryptoapi_sys::Error> read_with_retries(const std::string& item) const;

  std::shared_ptr<cryptoapi_sys::CryptoApi> api_;
  std::string client_cert_tag_;
  Pause pause_;
};

}  // namespace cryptoapi
