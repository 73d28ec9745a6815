// Reading the simulated peers' command lines. A port is a decimal number from
// 1 to 65535 and nothing else, so that a typing error is refused with the
// usage instead of being wrapped into another port or replaced by a default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim::command_line {

// The port, or nothing when the text is not a decimal number from 1 to 65535.
std::optional<int> parsePort(std::string_view text);

// What is wrong with an address of the form <host>:<port> (an IPv6 host in
// square brackets), or nothing when it has that form.
std::optional<std::string> addressError(std::string_view address);

// --help or -h: the usage, with exit status 2, since it starts nothing.
bool asksForHelp(std::string_view argument);

// Writes "<program>: <problem>" (when there is one) and the usage line to
// stderr; returns the exit status of a command line that cannot be read, 2.
int refuse(std::string_view program, std::string_view usage, std::string_view problem = {});

}  // namespace sim::command_line
