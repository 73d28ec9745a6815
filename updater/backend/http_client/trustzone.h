// The two HTTPS clients of the updater, each with its own trust:
// the registry client trusts the HSM's "ROOT_BUNDLE" and shows no client
// certificate; the backend client trusts the HSM's "ROOT" and shows the
// vehicle's chain with the HSM-held key. Their set-up failures are fatal
// errors carrying the message the program stops with.
#pragma once

#include <string>
#include <vector>

#include "updater/backend/cryptoapi/crypto_api_store.h"
#include "updater/backend/http_client/http_client.h"
#include "updater/common/error/error.h"
#include "updater/engine/settings/settings.h"

namespace updater::http_client::cryptoapi {

// test_connect_to: test only (libcurl CONNECT_TO entries); never from settings.
Result<HttpClient> third_party_trustzone(const settings::Settings& settings, const ::cryptoapi::CryptoApiStore& store,
                                         std::vector<std::string> test_connect_to = {});
Result<HttpClient> container_update_trustzone(const settings::Settings& settings,
                                              const ::cryptoapi::CryptoApiStore& store,
                                              std::vector<std::string> test_connect_to = {});

}  // namespace updater::http_client::cryptoapi
