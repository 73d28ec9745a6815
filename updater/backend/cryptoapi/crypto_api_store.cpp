/*
 * Reads the HSM's certificate items by name through a shared CryptoApi, and turns PEM bytes into
 * DER certificates. Each getter goes through read_with_retries, which repeats a failing get_data
 * call with a pause in between. The pause is a stored function, so tests can record pauses in
 * place of sleeping. parse_and_map is static and needs no binding.
 */
#include "updater/backend/cryptoapi/crypto_api_store.h"

#include <string_view>
#include <thread>

#include "updater/backend/encoding/pem_reader.h"

namespace cryptoapi {
namespace {

// Only the first five failures are followed by a pause; the sixth call after the loop has no
// pause, and its result is returned whatever it is.
constexpr int kFailedAttemptsBeforeLast = 5;
constexpr std::chrono::seconds kPause{1};

}  // namespace

CryptoApiStore::CryptoApiStore(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string client_cert_tag)
    : CryptoApiStore(std::move(api), std::move(client_cert_tag),
                     [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); }) {}

CryptoApiStore::CryptoApiStore(std::shared_ptr<cryptoapi_sys::CryptoApi> api, std::string client_cert_tag,
                               Pause pause)
    : api_(std::move(api)), client_cert_tag_(std::move(client_cert_tag)), pause_(std::move(pause)) {}

tl::expected<Bytes, cryptoapi_sys::Error> CryptoApiStore::get_root_cert() const { return read_with_retries("ROOT"); }

tl::expected<Bytes, cryptoapi_sys::Error> CryptoApiStore::get_root_cert_bundle() const {
  return read_with_retries("ROOT_BUNDLE");
}

tl::expected<Bytes, cryptoapi_sys::Error> CryptoApiStore::get_zaro_cert() const {
  return read_with_retries(client_cert_tag_);
}

tl::expected<Bytes, cryptoapi_sys::Error> CryptoApiStore::read_with_retries(const std::string& item) const {
  // Returns on the first success. Example: two failures and then a success make three get_data
  // calls and two pauses.
  for (int failed = 0; failed < kFailedAttemptsBeforeLast; ++failed) {
    auto bytes = api_->get_data(item);
    if (bytes) return bytes;
    pause_(kPause);
  }
  return api_->get_data(item);
}

tl::expected<std::vector<Bytes>, std::string> CryptoApiStore::parse_and_map(const Bytes& pem) {
  // The bytes are viewed as text in place with their explicit length, so no terminator is needed.
  auto sections =
      updater::encoding::read_pem(std::string_view(reinterpret_cast<const char*>(pem.data()), pem.size()));
  if (!sections) return tl::unexpected("Unable to parse root certificates: " + sections.error().debug());
  std::vector<Bytes> certificates;
  for (auto& section : *sections) {
    if (section.label == "CERTIFICATE") certificates.push_back(std::move(section.contents));
  }
  return certificates;
}

}  // namespace cryptoapi
