// The endpoint's name in a connection line: the URL's host as written in it,
// or "unknown" when the URL has none (or is no URL).
#pragma once

#include <string>

#include "updater/common/url/url.h"

namespace updater::logging {

std::string host_text(const Result<url::Url>& parsed);

}  // namespace updater::logging
