// How every program writes a URL into its log or into an error text: without
// the user name and password of its authority, which whoever reads the log
// must not learn. The URL itself, as given, is still what requests use.
#pragma once

#include <string>
#include <string_view>

namespace edge_url {

// The text with everything from the start of its authority (the text's start
// where it has no scheme) up to its last "@" cut out; a text without "@"
// comes out as given:
//   "https://user:secret@host:8443/api?x" -> "https://host:8443/api?x"
std::string without_credentials(std::string_view url);

}  // namespace edge_url
