// Keeps a client's credentials out of the log: the proxy ignores the
// password, but whoever reads the log must not learn it.
#pragma once

#include <string>
#include <string_view>

namespace tunnel_gate {

inline constexpr std::string_view credentials_marker = "<credentials hidden>";

// The message with the value of every Proxy-Authorization line, and every
// further occurrence of the given token, replaced by the marker, and the
// user name and password cut out of every URL in it. The request line's
// target and a Host line's value are each taken whole, blanks included, so
// that a blank in a password leaves no part of it.
std::string mask_credentials(std::string_view message, std::string_view token);

// A CONNECT target's host as the log shows it: a user part has no place in a
// host, and whatever stands before its last "@" is left out, as a URL's user
// name and password are.
std::string shown_host(std::string_view host);

// The method of a request line that is no CONNECT, as the log shows it. The
// scan takes the first word it can read as a method, which a malformed line
// can hold inside its target ("CONNECT user:pa ss@host:443 HTTP/1.1" gives
// "pa", the start of a password): a method that is not the line's first word
// is shown as the word characters that begin that first word.
std::string shown_method(std::string_view message, std::string_view method);

}  // namespace tunnel_gate
