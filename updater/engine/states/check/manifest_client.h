// Where a check gets the desired state from: the update backend's list.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/engine/states/desired_state.h"
#include "updater/engine/states/get_deployments_error.h"

namespace updater::states::check {

class ManifestClient {
 public:
  virtual ~ManifestClient() = default;
  // e_tag: of the last list received; the backend answers NotModified when
  // it still holds that list.
  virtual boost::asio::awaitable<tl::expected<DesiredState, GetDeploymentsError>> get_manifest(
      std::optional<std::string> e_tag) const = 0;
};

}  // namespace updater::states::check
