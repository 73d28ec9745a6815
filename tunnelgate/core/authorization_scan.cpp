#include "tunnelgate/core/authorization_scan.h"

#include <cctype>
#include <cstddef>

namespace tunnel_gate {
namespace {

constexpr std::string_view header = "proxy-authorization:";
constexpr std::string_view scheme = "basic";

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

std::size_t skip_non_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && !is_blank(text[at])) ++at;
  return at;
}

// The match of the expression that starts at a header occurrence, if any.
std::optional<Authorization_match> match_at(std::string_view text, std::size_t at) {
  std::size_t position = at + header.size();
  const std::size_t before_scheme = skip_blanks(text, position);
  if (before_scheme == position || !starts_with_ignoring_case(text, before_scheme, scheme)) return std::nullopt;
  position = before_scheme + scheme.size();
  const std::size_t token_start = skip_blanks(text, position);
  const std::size_t blanks = token_start - position;
  if (blanks == 0) return std::nullopt;
  const std::size_t token_end = skip_non_blanks(text, token_start);
  if (token_end > token_start && token_end < text.size()) {
    // A token followed by blanks: the token, then the whole blank run.
    const std::size_t space_end = skip_blanks(text, token_end);
    return Authorization_match{std::string(text.substr(token_start, token_end - token_start)),
                               std::string(text.substr(token_end, space_end - token_end))};
  }
  // No blank after the token (or nothing after the blanks): only the last
  // blank before it can close the line, and the blanks before that must
  // still hold one.
  if (blanks < 2) return std::nullopt;
  return Authorization_match{std::nullopt, std::string(1, text[token_start - 1])};
}

}  // namespace

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::optional<Authorization_match> find_authorization(std::string_view message) {
  for (std::size_t at = 0; at + header.size() <= message.size(); ++at) {
    if (!starts_with_ignoring_case(message, at, header)) continue;
    if (auto match = match_at(message, at)) return match;
  }
  return std::nullopt;
}

}  // namespace tunnel_gate
