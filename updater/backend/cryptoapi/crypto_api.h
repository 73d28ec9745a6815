// The HSM as the updater sees it: items and keys addressed by name. Shared
// between threads through a shared pointer; every call blocks its thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "updater/backend/cryptoapi/error.h"

namespace cryptoapi_sys {

using Bytes = std::vector<std::uint8_t>;

class CryptoApi {
 public:
  virtual ~CryptoApi() = default;

  virtual tl::expected<Bytes, Error> get_public_key(const std::string& name) const = 0;
  // Signs the data unchanged (they are already a digest) with the named key.
  virtual tl::expected<Bytes, Error> sign_without_hash(const std::string& key_name, const Bytes& data) const = 0;
  virtual tl::expected<Bytes, Error> get_data(const std::string& name) const = 0;
  virtual tl::expected<void, Error> store_data(const std::string& name, const Bytes& data) const = 0;
  virtual tl::expected<void, Error> delete_data(const std::string& name) const = 0;
};

}  // namespace cryptoapi_sys
