#include "updater/backend/http_client/client_builder.h"

#include "updater/common/log/log.h"

namespace updater::http_client {
namespace {

constexpr const char* kTarget = "updater::http_client";

// The vehicle's proxy authorises by user name alone; both clients present
// this fixed password.
constexpr const char* kProxyPassword = "vexaloop";

constexpr const char* kUserAgent = "Updater/3.5.9 (zq-1.1)";

}  // namespace

std::string proxy_username_update_server(const settings::ProxySettings& proxy) { return proxy.user_versionserver; }

std::string proxy_username_download_server(const settings::ProxySettings& proxy) { return proxy.user_download; }

ClientBuilder& ClientBuilder::use_preconfigured_tls(TlsConfig tls) {
  config_.tls = std::move(tls);
  return *this;
}

ClientBuilder& ClientBuilder::max_redirects(long count) {
  config_.max_redirects = count;
  return *this;
}

ClientBuilder& ClientBuilder::connect_to(std::vector<std::string> entries) {
  config_.connect_to = std::move(entries);
  return *this;
}

Result<HttpClient> ClientBuilder::build() && {
  if (config_.tls.verifier == nullptr) {
    return tl::unexpected(Error::fatal("no trust anchors").context("Error creating http client"));
  }
  return HttpClient(std::make_shared<const ClientConfig>(std::move(config_)));
}

Result<ClientBuilder> default_client_builder(const std::optional<settings::ProxySettings>& proxy, UserSelector user,
                                             const settings::HttpSettings& http) {
  ClientConfig config;
  config.default_headers.push_back({"Accept", "*/*", false});
  if (proxy) {
    const auto& scheme = proxy->url.scheme();
    if ((scheme != "http" && scheme != "https") || !proxy->url.hasHost()) {
      return tl::unexpected(
          Error::fatal("unsupported proxy URL scheme \"" + scheme + "\"").context("Using proxy url failed."));
    }
    config.proxy = ProxyConfig{proxy->url.href(), user(*proxy), kProxyPassword};
  } else {
    config.environment_proxies = EnvironmentProxies::read();
  }
  UPD_INFO(kTarget, "Setting User Agent Header for all requests to {}", kUserAgent);
  config.default_headers.push_back({"User-Agent", kUserAgent, false});
  config.overall_timeout_secs = http.overall_timeout_secs;
  config.connect_timeout_secs = http.connect_timeout;
  return ClientBuilder(std::move(config));
}

TlsConfig set_defaults_to_client_config(TlsConfig tls) {
  tls.resumption = false;
  return tls;
}

Result<TlsConfig> add_trust_anchors(const std::vector<std::vector<std::uint8_t>>& anchors, TlsConfig tls) {
  auto verifier = wildcard_verifier::WildcardForbiddenServerCertverifier::from_anchors(anchors);
  if (!verifier) return tl::unexpected(verifier.error());
  tls.verifier = std::move(*verifier);
  return tls;
}

}  // namespace updater::http_client
