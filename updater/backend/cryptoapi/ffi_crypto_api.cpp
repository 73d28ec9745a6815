/*
 * Implements CryptoApi over the HSM security library's C functions. A binding counts itself in
 * LOCK_AND_COUNT when it is made and out when it is destroyed, so the library stays initialised
 * while any binding lives. Every call first rejects a name holding a NUL byte, then runs the
 * library function inside LOCK_AND_COUNT.call. Reads go through readOut, which checks the reported
 * length against the buffer before copying.
 */
#include "updater/backend/cryptoapi/ffi_crypto_api.h"

#include <array>

#include "hsm_security_lib/hsm_security_lib.h"
#include "updater/backend/cryptoapi/lock_and_count.h"
#include "updater/common/log/log.h"

namespace cryptoapi_sys {
namespace {

// The library writes at most this many bytes per read; an item larger than this cannot be read
// out.
constexpr std::size_t kOutputSize = 20000;

// A name with a NUL byte cannot reach the library as a C text.
bool passable(const std::string& name) { return name.find('\0') == std::string::npos; }

// Calls a library function that fills the output buffer. A length beyond the
// buffer breaks the library's contract: nothing of the buffer is trusted then.
template <typename Call>
tl::expected<Bytes, Error> readOut(Call&& call) {
  std::array<unsigned char, kOutputSize> out{};
  size_t length = 0;
  const bool ok = LOCK_AND_COUNT.call([&] { return call(out.data(), &length); });
  // A failed call and an oversized length give the same default Error, so callers cannot tell them
  // apart.
  if (!ok || length > out.size()) return tl::unexpected(Error{});
  // Copies exactly length bytes; a length of 0 gives an empty, successful result.
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

// Built with new because the constructor is private and std::make_shared could not reach it.
std::shared_ptr<CryptoApi> FfiCryptoApi::create() { return std::shared_ptr<CryptoApi>(new FfiCryptoApi()); }

FfiCryptoApi::FfiCryptoApi() { LOCK_AND_COUNT.add_user(); }

FfiCryptoApi::~FfiCryptoApi() { LOCK_AND_COUNT.remove_user(); }

tl::expected<Bytes, Error> FfiCryptoApi::get_public_key(const std::string& name) const {
  if (!passable(name)) return tl::unexpected(Error{});
  return readOut([&](unsigned char* out, size_t* length) { return GetPublicKey(name.c_str(), name.size(), out, length); });
}

tl::expected<Bytes, Error> FfiCryptoApi::sign_without_hash(const std::string& key_name, const Bytes& data) const {
  if (!passable(key_name)) return tl::unexpected(Error{});
  auto signature = readOut([&](unsigned char* out, size_t* length) {
    return SignWithoutHash(key_name.c_str(), key_name.size(), data.data(), data.size(), out, length);
  });
  // Logged after every signing attempt, with true or false; a rejected key name returns earlier
  // and logs nothing.
  UPD_DEBUG("cryptoapi_sys", "TLS client certificate challenge signing succeeded {}", signature.has_value());
  return signature;
}

tl::expected<Bytes, Error> FfiCryptoApi::get_data(const std::string& name) const {
  if (!passable(name)) return tl::unexpected(Error{});
  return readOut([&](unsigned char* out, size_t* length) { return GetData(name.c_str(), name.size(), out, length); });
}

tl::expected<void, Error> FfiCryptoApi::store_data(const std::string& name, const Bytes& data) const {
  if (!passable(name)) return tl::unexpected(Error{});
  // Writes and deletes report only success or failure, so they bypass readOut but still take the
  // lock.
  const bool ok = LOCK_AND_COUNT.call([&] { return StoreData(name.c_str(), name.size(), data.data(), data.size()); });
  if (!ok) return tl::unexpected(Error{});
  return {};
}

tl::expected<void, Error> FfiCryptoApi::delete_data(const std::string& name) const {
  if (!passable(name)) return tl::unexpected(Error{});
  const bool ok = LOCK_AND_COUNT.call([&] { return DeleteData(name.c_str(), name.size()); });
  if (!ok) return tl::unexpected(Error{});
  return {};
}

}  // namespace cryptoapi_sys
