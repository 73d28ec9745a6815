#include "updater/common/url/shown_url.h"

#include "common/url/without_credentials.h"

namespace updater::url {

std::string shown(const Url& url) { return edge_url::without_credentials(url.href()); }

std::string shown(std::string_view text) { return edge_url::without_credentials(text); }

}  // namespace updater::url
