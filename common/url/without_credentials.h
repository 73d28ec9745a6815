// How every program writes a URL into its log or into an error text: without
// the user name and password of its authority, which whoever reads the log
// must not learn. The URL itself, as given, is still what requests use.
#pragma once

#include <string>
#include <string_view>

namespace edge_url {

// The URL text with its user information ("user:password@") cut out of the
// authority, everything else left as it stands:
//   "https://user:secret@host:8443/api?x" -> "https://host:8443/api?x"
// The authority begins after the first run of slashes (or backslashes, which
// browsers take for slashes) when that run comes before any "?", "#" or "@";
// otherwise the text is taken to begin with its authority, as a host and port
// handed out without scheme ("user:secret@host:8443" -> "host:8443"). It ends
// at the next "/", "?" or "#"; its user information runs up to its last "@".
// A parsed URL's serialised form loses exactly its user name and password.
std::string without_credentials(std::string_view url);

}  // namespace edge_url
