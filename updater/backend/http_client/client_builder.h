// The common configuration of both HTTPS clients: default headers, time-outs
// and the proxy of the settings table http_proxy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/backend/http_client/client_config.h"
#include "updater/backend/http_client/http_client.h"
#include "updater/common/error/error.h"
#include "updater/engine/settings/settings.h"

namespace updater::http_client {

// Picks the proxy user of a client from the proxy settings.
using UserSelector = std::string (*)(const settings::ProxySettings&);

std::string proxy_username_update_server(const settings::ProxySettings& proxy);
std::string proxy_username_download_server(const settings::ProxySettings& proxy);

class ClientBuilder {
 public:
  explicit ClientBuilder(ClientConfig config) : config_(std::move(config)) {}

  // The finished TLS configuration of the zone; the client adds nothing.
  ClientBuilder& use_preconfigured_tls(TlsConfig tls);
  ClientBuilder& max_redirects(long count);
  // Test only: reach a host name such as a.edge.test on a loopback server.
  ClientBuilder& connect_to(std::vector<std::string> entries);

  // "Error creating http client" (fatal) when the client cannot be built.
  Result<HttpClient> build() &&;

 private:
  ClientConfig config_;
};

// Default headers Accept "*/*" and User-Agent, the time-outs of table http and,
// when the table http_proxy is present, its proxy for all requests with basic
// authentication (user from the selector, the fixed proxy password); else the
// proxies of the environment. A proxy URL other than http or https fails with
// "Using proxy url failed." (fatal).
Result<ClientBuilder> default_client_builder(const std::optional<settings::ProxySettings>& proxy,
                                             UserSelector user, const settings::HttpSettings& http);

// TLS resumption off: no session cache, no tickets.
TlsConfig set_defaults_to_client_config(TlsConfig tls);

// Installs the anchors in a new server-certificate check of the zone.
Result<TlsConfig> add_trust_anchors(const std::vector<std::vector<std::uint8_t>>& anchors, TlsConfig tls);

}  // namespace updater::http_client
