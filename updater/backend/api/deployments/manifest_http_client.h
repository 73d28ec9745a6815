// Asks the update backend for the update list over the backend HTTPS client
// and hands the engine its desired state. Holds no state between calls; may
// be shared by tasks and run in parallel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "updater/backend/http_client/http_client.h"
#include "updater/common/url/url.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/settings/settings.h"
#include "updater/engine/states/check/manifest_client.h"
#include "updater/engine/states/desired_state.h"
#include "updater/engine/states/get_deployments_error.h"

namespace updater::api::deployments {

class ManifestHttpClient final : public states::check::ManifestClient {
 public:
  // manifest_path: "/vehicle/manifest?baseline=" and the baseline hash.
  // root_certificate: DER of the HSM root that signed lists lead to.
  ManifestHttpClient(runtime::WatchReceiver<url::Url> base_url, std::string manifest_path,
                     std::optional<settings::Authentication> authentication, http_client::HttpClient client,
                     std::vector<std::uint8_t> root_certificate, bool insecure, boost::asio::thread_pool& blocking_pool);

  // e_tag: of the last list received; sent as If-None-Match.
  boost::asio::awaitable<tl::expected<states::DesiredState, states::check::GetDeploymentsError>> get_manifest(
      std::optional<std::string> e_tag) const override;

 private:
  runtime::WatchReceiver<url::Url> base_url_;
  std::string manifest_path_;
  std::optional<settings::Authentication> authentication_;
  http_client::HttpClient client_;
  std::vector<std::uint8_t> root_certificate_;
  bool insecure_;
  boost::asio::thread_pool& blocking_pool_;
};

}  // namespace updater::api::deployments
