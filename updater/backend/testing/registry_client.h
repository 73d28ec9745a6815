// For tests and benchmarks: the registry zone's HTTPS client over the HSM
// store named by HSM_STORE_DIR (a BackendPki folder), and a pull token from
// the test registry's token service.
#pragma once

#include <string>

#include "sim/registry_token/test_registry.h"
#include "updater/backend/http_client/http_client.h"

namespace updater::backend_testing {

// Throws std::runtime_error when the client cannot be built.
http_client::HttpClient registryClient();

// The token service's answer to the form request for "repository:<name>:pull";
// throws when it is refused.
std::string pullToken(const http_client::HttpClient& client, const sim::TestRegistry& registry,
                      const std::string& repository, const std::string& user, const std::string& password);

}  // namespace updater::backend_testing
