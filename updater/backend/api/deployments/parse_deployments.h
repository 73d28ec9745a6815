// Turns the backend's answer into the update list: the plain form read as
// JSON, the signed form verified against the HSM root first.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "updater/backend/api/deployments/simple_response.h"
#include "updater/backend/api/updatelist/update_list.h"
#include "updater/engine/states/get_deployments_error.h"

namespace updater::api::deployments {

struct ParsedDeployments {
  std::optional<std::string> update_id;  // the answer's "X-UPDATE-ID" when it is visible ASCII
  updatelist::UpdateList list;
};

tl::expected<ParsedDeployments, states::check::GetDeploymentsError> parse_deployments(
    const SimpleResponse& response, const std::vector<std::uint8_t>& root_certificate, bool insecure);

}  // namespace updater::api::deployments
