/*
 * Holds the checks that the simulated peers share for their command lines. parsePort and
 * addressError validate text alone, without touching the network, and refuse prints the problem
 * and the usage and returns exit status 2.
 */
#include "sim/command_line/command_line.h"

#include <charconv>
#include <iostream>

namespace sim::command_line {

std::optional<int> parsePort(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars takes no '+', spaces or prefix, and trailing text leaves end short of the text's
  // end. So "80x" and "+80" are refused, while "-1" and "70000" parse but fail the range check.
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::optional<std::string> addressError(std::string_view address) {
  // The last colon splits host from port, so "[::1]:8080" gives host "[::1]". A colon at position
  // 0 means an empty host.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return "'" + std::string(address) + "' is not <host>:<port>";
  }
  const std::string_view host = address.substr(0, colon);
  // A host that contains a colon must be bracketed: "::1:80" yields host "::1" and is refused.
  if (host.find(':') != std::string_view::npos && (host.front() != '[' || host.back() != ']')) {
    return "'" + std::string(address) + "': an IPv6 host goes in square brackets, as in [::1]:<port>";
  }
  if (!parsePort(address.substr(colon + 1))) {
    return "the port of '" + std::string(address) + "' is not a number from 1 to 65535";
  }
  return std::nullopt;
}

bool asksForHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

int refuse(std::string_view program, std::string_view usage, std::string_view problem) {
  if (!problem.empty()) std::cerr << program << ": " << problem << '\n';
  std::cerr << "usage: " << program << ' ' << usage << std::endl;
  return 2;
}

}  // namespace sim::command_line
