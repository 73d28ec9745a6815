// Finds the Proxy-Authorization line in a request in linear time.
//
// It accepts exactly what a search with the expression
//   Proxy-Authorization\:\s+basic\s+([^\s]+={0,2})*(\s+)
// (ECMAScript, case-insensitive) accepts, with the same groups. That
// expression nests quantifiers over the same characters, so a search
// backtracks exponentially when the token is not followed by whitespace:
// a few dozen characters pin a thread for ever.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunnel_gate {

struct Authorization_match {
  std::optional<std::string> token;  // group 1; none when it took no part
  std::string trailing_space;        // group 2
};

// Whitespace as the expression's \s sees it in the C locale.
bool is_blank(char c);

// Whether the text holds the lower-case word at the position, in any case.
bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word);

std::optional<Authorization_match> find_authorization(std::string_view message);

}  // namespace tunnel_gate
