// How the updater writes a URL into a log line or an error text: without its
// user name and password, one form for every URL, whether parsed or as text.
// Requests still go to the URL as given.
#pragma once

#include <string>
#include <string_view>

#include "updater/common/url/url.h"

namespace updater::url {

// The serialised URL, cut as its text is below.
std::string shown(const Url& url);
// The text with everything from the start of its authority (the text's start
// where it has no scheme) up to its last "@" cut out; a text without "@"
// comes out as given.
std::string shown(std::string_view text);

}  // namespace updater::url
