// GCC 12 reports the optional update id inside the error variant as maybe
// uninitialised when it is moved (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "updater/backend/api/deployments/parse_deployments.h"

#include "updater/backend/api/updatelist/update_list_reader.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/backend/vora/vora.h"

namespace updater::api::deployments {

using states::check::GetDeploymentsError;

tl::expected<ParsedDeployments, GetDeploymentsError> parse_deployments(const SimpleResponse& response,
                                                                       const std::vector<std::uint8_t>& root_certificate,
                                                                       bool insecure) {
  if (response.status < 200 || response.status > 299) {
    return tl::unexpected(GetDeploymentsError::Other{Error("Server responded with unsuccessful status:\n" +
                                                           debug::debugString(response))});
  }
  std::optional<std::string> updateId;
  if (response.update_id && encoding::is_visible_ascii(*response.update_id)) updateId = response.update_id;

  const std::string contentType = response.content_type.value_or("");
  if (!response.content_type || contentType.starts_with("application/vora")) {
    auto claims = vora::decode_vora(response.body, root_certificate, insecure);
    if (!claims) {
      return tl::unexpected(GetDeploymentsError::ParsingFailed{updateId, claims.error().to_error().context("Failed to decode vora")});
    }
    auto list = updatelist::read_update_list_bytes(*claims);
    if (!list) {
      return tl::unexpected(
          GetDeploymentsError::ParsingFailed{updateId, Error(list.error().to_string()).context("Failed to decode vora")});
    }
    return ParsedDeployments{updateId, std::move(*list)};
  }
  if (contentType.starts_with("application/json")) {
    auto list = updatelist::read_update_list_text(response.body);
    if (!list) {
      return tl::unexpected(GetDeploymentsError::ParsingFailed{
          updateId, Error(list.error().to_string()).context("Failed to parse UpdateList")});
    }
    return ParsedDeployments{updateId, std::move(*list)};
  }
  return tl::unexpected(GetDeploymentsError::Other{Error("unsupported content-type " + contentType)});
}

}  // namespace updater::api::deployments
