// Everything a built HTTP client applies to each of its requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/backend/http_client/hsm_resolves_client_cert.h"
#include "updater/backend/http_client/request.h"
#include "updater/backend/http_client/wildcard_verifier.h"

namespace updater::http_client {

// The TLS side of a client: the zone's server-certificate check and, for the
// backend, the client certificate from the HSM.
struct TlsConfig {
  std::shared_ptr<const wildcard_verifier::WildcardForbiddenServerCertverifier> verifier;
  std::shared_ptr<const cryptoapi::HsmResolvesClientCert> client_cert_resolver;  // none: no client certificate
  bool resumption = true;
};

struct ProxyConfig {
  std::string url;
  std::string user;
  std::string password;
};

// The proxies of the process environment, read when a client is built.
struct EnvironmentProxies {
  std::string http;      // http_proxy / HTTP_PROXY
  std::string https;     // https_proxy / HTTPS_PROXY
  std::string all;       // all_proxy / ALL_PROXY
  std::string no_proxy;  // no_proxy / NO_PROXY
  static EnvironmentProxies read();
};

struct ClientConfig {
  std::vector<Header> default_headers;
  std::uint64_t overall_timeout_secs = 0;  // 0: no limit
  std::uint64_t connect_timeout_secs = 0;  // 0: libcurl's default
  std::optional<ProxyConfig> proxy;        // when set, the environment is not consulted
  EnvironmentProxies environment_proxies;
  TlsConfig tls;
  // Redirects followed (to https only); 0: none.
  long max_redirects = 0;
  // Test only: libcurl CONNECT_TO entries ("host:port:connect-host:connect-port").
  std::vector<std::string> connect_to;
};

}  // namespace updater::http_client
