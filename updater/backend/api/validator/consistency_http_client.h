// Sends the container validation's consistency report to the update backend
// over the backend HTTPS client. Holds no state between calls.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "updater/backend/http_client/http_client.h"
#include "updater/engine/states/backend_info.h"
#include "updater/engine/states/container_validator/consistency_client.h"

namespace updater::api::validator {

class ConsistencyHttpClient final : public states::container_validator::ConsistencyClient {
 public:
  ConsistencyHttpClient(http_client::HttpClient client, states::BackendInfo backend,
                        boost::asio::thread_pool& blocking_pool);

  // POST "/vehicle/report/consistency/?vin=<VIN>". The update id is the
  // caller's; the request does not carry it.
  boost::asio::awaitable<Result<void>> report_check(
      std::string update_id, states::container_validator::ContainerCheckReport report) const override;

 private:
  http_client::HttpClient client_;
  states::BackendInfo backend_;
  boost::asio::thread_pool& blocking_pool_;
};

}  // namespace updater::api::validator
