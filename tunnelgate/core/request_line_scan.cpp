#include "tunnelgate/core/request_line_scan.h"

#include <algorithm>
#include <cstddef>

#include "tunnelgate/core/authorization_scan.h"

namespace tunnel_gate {
namespace {

constexpr std::string_view connect_method = "connect";
constexpr std::string_view version_prefix = "http/1.";
constexpr std::string_view host_header = "host:";

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text(std::string_view of) const { return std::string(of.substr(begin, end - begin)); }
};

struct Target {
  Span scheme;
  Span host;
  bool bracketed = false;
  Span port;
};

// The expressions' classes as the C locale sees them.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_digit(c) || is_letter(c) || c == '_'; }
bool is_hex_or_colon(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':'; }
bool is_name(char c) { return c != ':' && !is_blank(c); }

// A name host: at least three characters, a letter neither first nor last.
bool has_inner_letter(std::string_view name) {
  return name.size() >= 3 && std::any_of(name.begin() + 1, name.end() - 1, is_letter);
}

template <typename Predicate>
std::size_t skip(std::string_view text, std::size_t at, Predicate accepted) {
  while (at < text.size() && accepted(text[at])) ++at;
  return at;
}

// ":" and the port's digits, which a blank must follow (every expression
// goes on with whitespace there, and a shorter digit run leaves a digit).
std::optional<Span> port_at(std::string_view text, std::size_t colon) {
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  const std::size_t end = skip(text, colon + 1, is_digit);
  if (end == colon + 1 || end == text.size() || !is_blank(text[end])) return std::nullopt;
  return Span{colon + 1, end};
}

// Scheme, host and port from a non-blank position, in the order the
// expressions try them: the scheme when there is one (without it the host
// would be "http" or "https" and its colon followed by "//", no port), then
// the bracketed host, then the name. A host alternative is cut where a colon
// must follow, so each has only one extent. `rest` judges what follows the
// port (a blank first) and keeps what it needs.
template <typename Rest>
std::optional<Target> match_target(std::string_view text, std::size_t at, Rest rest) {
  Target target;
  target.scheme = {at, at};
  if (starts_with_ignoring_case(text, at, "https://")) {
    target.scheme.end = at + 8;
  } else if (starts_with_ignoring_case(text, at, "http://")) {
    target.scheme.end = at + 7;
  }
  const std::size_t host = target.scheme.end;
  if (host < text.size() && text[host] == '[') {
    const std::size_t close = skip(text, host + 1, is_hex_or_colon);
    if (close > host + 1 && close < text.size() && text[close] == ']') {
      const auto port = port_at(text, close + 1);
      if (port && rest(port->end)) {
        target.host = {host, close + 1};
        target.bracketed = true;
        target.port = *port;
        return target;
      }
    }
  }
  const std::size_t name_end = skip(text, host, is_name);
  if (!has_inner_letter(text.substr(host, name_end - host))) return std::nullopt;
  const auto port = port_at(text, name_end);
  if (!port || !rest(port->end)) return std::nullopt;
  target.host = {host, name_end};
  target.port = *port;
  return target;
}

std::optional<std::string> text_if_any(std::string_view text, Span span) {
  if (span.begin == span.end) return std::nullopt;
  return span.text(text);
}

}  // namespace

bool is_word_char(char c) { return is_word(c); }

std::optional<Request_line_match> find_request_line(std::string_view message) {
  // The method is a whole word followed by blanks: a shorter one leaves a
  // word character where a blank must follow. A start inside a word reaches
  // the same blanks as the word's own start and fails as it did, so only
  // word starts are tried.
  for (std::size_t at = 0; at < message.size();) {
    if (!is_word(message[at])) {
      ++at;
      continue;
    }
    const std::size_t word_end = skip(message, at, is_word);
    const std::size_t target_start = skip(message, word_end, is_blank);
    Span version;
    Span trailing;
    const auto after_port = [&](std::size_t port_end) {
      const std::size_t prefix = skip(message, port_end, is_blank);
      if (!starts_with_ignoring_case(message, prefix, version_prefix)) return false;
      version = {prefix + version_prefix.size(), skip(message, prefix + version_prefix.size(), is_digit)};
      if (version.begin == version.end || version.end == message.size() || !is_blank(message[version.end])) {
        return false;
      }
      trailing = {version.end, skip(message, version.end, is_blank)};
      return true;
    };
    std::optional<Target> target;
    if (target_start > word_end) target = match_target(message, target_start, after_port);
    if (target) {
      Request_line_match match;
      const Span method{at, word_end};
      match.method = method.text(message);
      const bool connect_at_start = at == 0 && starts_with_ignoring_case(message, 0, connect_method) &&
                                    word_end == connect_method.size();
      if (!connect_at_start) match.other_method = match.method;
      match.scheme = text_if_any(message, target->scheme);
      match.host = target->host.text(message);
      match.bracketed = target->bracketed;
      match.port = target->port.text(message);
      match.minor_version = version.text(message);
      match.trailing_space = trailing.text(message);
      return match;
    }
    at = word_end;
  }
  return std::nullopt;
}

std::optional<Host_line_match> find_host_line(std::string_view message) {
  for (std::size_t at = 0; at + host_header.size() <= message.size(); ++at) {
    if (!starts_with_ignoring_case(message, at, host_header)) continue;
    Span trailing;
    const auto after_port = [&](std::size_t port_end) {
      trailing = {port_end, skip(message, port_end, is_blank)};
      return true;
    };
    // The blanks before the target are all taken: a shorter run leaves a
    // blank where the scheme or host must start.
    const auto target = match_target(message, skip(message, at + host_header.size(), is_blank), after_port);
    if (!target) continue;
    return Host_line_match{text_if_any(message, target->scheme), target->host.text(message),
                           target->port.text(message), trailing.text(message)};
  }
  return std::nullopt;
}

}  // namespace tunnel_gate
