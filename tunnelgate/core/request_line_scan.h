// Finds the request line and the Host line of a CONNECT request in linear
// time.
//
// find_request_line accepts exactly what a search with the expression
//   (^CONNECT|(\w+))\s+(https?\://)?((\[[\da-f\:]+\])|([^:\s]+[a-z][^:\s]+)):(\d+)\s+HTTP/1\.(\d+)(\s+)
// accepts, and find_host_line exactly what a search with
//   Host\:\s*(https?\://)?(\[[\da-f\:]+\]|[^:\s]+[a-z][^:\s]+):(\d+)(\s+)
// accepts (ECMAScript, case-insensitive), with the same groups. A search with
// those expressions tries every split of a host-like run at every start, so
// its cost grows with about the cube of the message's length: minutes of CPU
// for one receive of letters with a single blank.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnel_gate {

struct Request_line_match {
  std::string method;                       // group 1
  std::optional<std::string> other_method;  // group 2: the method word when it is not CONNECT at the start
  std::optional<std::string> scheme;        // group 3
  std::string host;                         // group 4, brackets included
  bool bracketed = false;                   // group 5 took part (else group 6 did)
  std::string port;                         // group 7
  std::string minor_version;                // group 8
  std::string trailing_space;               // group 9
};

struct Host_line_match {
  std::optional<std::string> scheme;  // group 1
  std::string host;                   // group 2
  std::string port;                   // group 3
  std::string trailing_space;         // group 4
};

std::optional<Request_line_match> find_request_line(std::string_view message);
std::optional<Host_line_match> find_host_line(std::string_view message);

// A character of the expressions' \w class, as the scans read it.
bool is_word_char(char c);

}  // namespace tunnel_gate
