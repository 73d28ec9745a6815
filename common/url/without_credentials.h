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
// The authority begins after the run of slashes (or backslashes, which
// browsers take for slashes) that follows the scheme, and ends at the next
// "/", "?" or "#". When it parses as [user information "@"] host [":" port],
// with a port of at least one digit, its user information runs up to its last
// "@", and an "@" after it belongs to the path, query or fragment. A parsed
// URL's serialised form without an "@" after its authority therefore loses
// exactly its user name and password.
// A text that does not parse that way (a "/", "?" or "#" in a password ends
// the authority early), and one whose authority holds no "@" while the text
// after it does ("https://admin:2024/Pa55@host/" might be a user name and a
// password), loses everything from the start of its authority up to its last
// "@"; so does a text without scheme, such as a host and port handed out with
// user information ("user:secret@host:8443" -> "host:8443"), from its start.
// That may cut more than the user information (a path or query that holds an
// "@"), never less.
std::string without_credentials(std::string_view url);

}  // namespace edge_url
