// How the updater writes a URL into a log line or an error text: without its
// user name and password, one form for every URL, whether parsed or as text.
// Requests still go to the URL as given.
#pragma once

#include <string>
#include <string_view>

#include "updater/common/url/url.h"

namespace updater::url {

// The serialised URL without user information ("https://host:8443/api"),
// cut as its text is below.
std::string shown(const Url& url);
// A URL's text, parsed or not, with the user information cut out of its
// authority and the rest as it stands; a serialised URL gives what the
// overload above gives. A text whose authority does not parse, or holds no
// "@" while the rest does, loses everything up to its last "@" (see
// edge_url::without_credentials).
std::string shown(std::string_view text);

}  // namespace updater::url
