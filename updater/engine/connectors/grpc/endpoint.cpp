/*
 * Turns an endpoint URL into the "host:port" a channel dials, or throws `failure` when it cannot.
 */
#include "updater/engine/connectors/grpc/endpoint.h"

#include <stdexcept>

#include "updater/common/url/url.h"

namespace connectors::grpc {

std::string dialTarget(std::string_view text, const std::string& failure) {
  const auto url = updater::url::Url::parse(text);
  // An empty host or a URL with neither a written nor a default port throws.
  if (!url || !url->hasHost() || url->host().empty() || !url->portOrDefault()) throw std::invalid_argument(failure);
  return url->host() + ":" + std::to_string(*url->portOrDefault());
}

}  // namespace connectors::grpc
