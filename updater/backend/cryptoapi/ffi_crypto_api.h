// The binding over the HSM security library's C functions. Each call copies
// the name, hands the library a zeroed 20000-byte buffer on this thread's
// stack, calls it under LOCK_AND_COUNT and copies out exactly the reported
// number of bytes.
#pragma once

#include <memory>

#include "updater/backend/cryptoapi/crypto_api.h"

namespace cryptoapi_sys {

class FfiCryptoApi final : public CryptoApi {
 public:
  // Counts the binding in (the first one initialises the library).
  static std::shared_ptr<CryptoApi> create();
  ~FfiCryptoApi() override;
  FfiCryptoApi(const FfiCryptoApi&) = delete;
  FfiCryptoApi& operator=(const FfiCryptoApi&) = delete;

  tl::expected<Bytes, Error> get_public_key(const std::string& name) const override;
  tl::expected<Bytes, Error> sign_without_hash(const std::string& key_name, const Bytes& data) const override;
  tl::expected<Bytes, Error> get_data(const std::string& name) const override;
  tl::expected<void, Error> store_data(const std::string& name, const Bytes& data) const override;
  tl::expected<void, Error> delete_data(const std::string& name) const override;

 private:
  FfiCryptoApi();
};

}  // namespace cryptoapi_sys
