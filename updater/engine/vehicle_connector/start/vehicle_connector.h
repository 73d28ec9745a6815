// Start-up of the vehicle connection: the SDK instance under the service id
// "%container_update" with the provider as its handler, at most five connect
// attempts with a 5-second pause after each failure, then every topic of the
// topic table registered.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/cl_sdk_sys/vehicle_connector.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/settings/settings.h"
#include "updater/engine/vehicle_connector/vehicle_state/watch/vehicle_state_provider.h"

namespace updater::vehicle_connector {

using Connector = cl_sdk_sys::sys::vehicle_connector::VehicleConnector;

struct ConnectOptions {
  // The SDK's connect blocks; it runs here so the runtime keeps serving.
  boost::asio::thread_pool* blockingPool = nullptr;
  // The pause after a failed attempt (5 seconds); tests inject a short one.
  runtime::Sleeper sleep = runtime::realSleeper();
  std::chrono::steady_clock::duration pause = std::chrono::seconds(5);
  std::string serviceId = "%container_update";
};

// The connected connector, or the error "Could not connect to VehicleConnector"
// (the connector, and with it the SDK instance, is then destroyed). Await the
// result at once: the arguments are copied when it starts.
boost::asio::awaitable<Result<std::unique_ptr<Connector>>> vehicle_connector(
    const vehicle_state::watch::VehicleStateProvider& handler, const std::optional<settings::ClSDK>& sdkSettings,
    const ConnectOptions& options);

}  // namespace updater::vehicle_connector
