// Tells the update backend which modules the vehicle runs now, over the
// backend HTTPS client. Holds no state between calls.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "updater/backend/http_client/http_client.h"
#include "updater/engine/states/backend_info.h"
#include "updater/engine/states/current_modules/current_modules_client.h"

namespace updater::api::current_state {

class CurrentModulesHttpClient final : public states::current_modules::CurrentModulesClient {
 public:
  CurrentModulesHttpClient(http_client::HttpClient client, states::BackendInfo backend,
                           boost::asio::thread_pool& blocking_pool);

  // PUT "/vehicle/devices/<VIN>/currentModules" without basic authentication.
  boost::asio::awaitable<Result<void>> send_current_modules(
      states::current_modules::TargetBaseline baseline,
      std::vector<std::pair<std::string, std::string>> modules) const override;

 private:
  http_client::HttpClient client_;
  states::BackendInfo backend_;
  boost::asio::thread_pool& blocking_pool_;
};

}  // namespace updater::api::current_state
