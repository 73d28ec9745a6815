// The URL of one backend resource: its target (path and optional query)
// resolved against the watched backend URL; the path begins with "/", so it
// replaces the base URL's path and keeps scheme, user, host and port. Pieces
// such as the VIN or an update id are inserted as they are; the URL
// standard's own percent-encoding applies, no form encoding.
#pragma once

#include <optional>
#include <string>

#include "updater/common/url/url.h"

namespace updater::api::endpoint {

// target: "/path" or "/path?query". Absent when the base URL has no host, is
// not https (the backend sees the VIN, the reports and the client identity,
// and its list installs containers), or the result is no URL. A base URL
// refused for its scheme is logged without its user information, once for as
// long as it is tried again and again; once a URL was accepted, its next
// refusal is logged again.
std::optional<std::string> resolve(const url::Url& base, const std::string& target);

// A piece of a path: a "?" or "#" inside it would start the query or the
// fragment, so they are encoded as the URL standard's path setter does.
std::string pathPiece(const std::string& text);
// A piece of a query: "#" encoded.
std::string queryPiece(const std::string& text);

}  // namespace updater::api::endpoint
