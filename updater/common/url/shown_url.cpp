#include "updater/common/url/shown_url.h"

#include "common/url/without_credentials.h"

namespace updater::url {

// The text form cuts further where an "@" follows an authority without one
// ("https://admin:2024/Pa55@host/" parses, with "admin" as its host).
std::string shown(const Url& url) { return edge_url::without_credentials(url.withoutCredentials().href()); }

std::string shown(std::string_view text) { return edge_url::without_credentials(text); }

}  // namespace updater::url
