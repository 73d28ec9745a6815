/*
 * Builds the registry zone's HTTPS client over the crypto API store and asks the test registry's
 * token service for a pull token. The token request is a password-grant form POST. formField
 * percent-encodes every byte except ASCII letters and digits, so the user, password, service and
 * scope values cannot break the form.
 */
#include "updater/backend/testing/registry_client.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "updater/backend/cryptoapi/crypto_api_store.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/http_client/trustzone.h"

namespace updater::backend_testing {
namespace {

// For example, "repository:app:pull" becomes "repository%3Aapp%3Apull".
std::string formField(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      char buffer[4];
      // Four chars hold '%', two hex digits and the terminator; the unsigned char cast keeps bytes
      // above 0x7F from sign-extending.
      std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(c));
      out += buffer;
    }
  }
  return out;
}

}  // namespace

http_client::HttpClient registryClient() {
  auto api = cryptoapi_sys::FfiCryptoApi::create();
  // The store uses the HSM key "MOS" and a wait callback that does nothing.
  const ::cryptoapi::CryptoApiStore store(api, "MOS", [](std::chrono::seconds) {});
  auto client = http_client::cryptoapi::third_party_trustzone(settings::Settings{}, store);
  if (!client) throw std::runtime_error("registry client: " + client.error().chain());
  return *client;
}

std::string pullToken(const http_client::HttpClient& client, const sim::TestRegistry& registry,
                      const std::string& repository, const std::string& user, const std::string& password) {
  // realm() is the token service's URL.
  http_client::Request request{"POST", registry.realm(), {}, {}};
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.body = "grant_type=password&client_id=me&username=" + formField(user) + "&password=" + formField(password) +
                 "&service=" + formField(sim::TestRegistry::kService) + "&scope=" +
                 formField("repository:" + repository + ":pull");
  const auto answer = client.send(request);
  // A transport failure or any status other than 200 throws.
  if (!answer || answer->status != 200) throw std::runtime_error("no pull token for " + repository);
  // parse throws if the body is not JSON; access_token is converted to the returned string.
  return nlohmann::json::parse(answer->body)["access_token"];
}

}  // namespace updater::backend_testing
