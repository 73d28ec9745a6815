#include "common/url/without_credentials.h"

namespace edge_url {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Where the authority begins: after the slashes that follow a scheme (blanks
// and control characters before it are skipped, as browsers do); npos for a
// text without one.
std::size_t authority_start(std::string_view url) {
  std::size_t at = 0;
  while (at < url.size() && static_cast<unsigned char>(url[at]) <= 0x20) ++at;
  if (at == url.size() || !is_alpha(url[at])) return npos;
  while (at < url.size() && (is_alpha(url[at]) || is_digit(url[at]) || url[at] == '+' || url[at] == '-' ||
                             url[at] == '.')) {
    ++at;
  }
  if (at + 1 >= url.size() || url[at] != ':' || !is_slash(url[at + 1])) return npos;
  ++at;
  while (at < url.size() && is_slash(url[at])) ++at;
  return at;
}

bool is_host_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b == 0x7F) return false;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|':
      return false;
    default:
      return true;
  }
}

// An empty port is no port: "user:" ahead of a "/", "?" or "#" in the
// password would otherwise read as a host.
bool is_port(std::string_view port) {
  if (port.empty()) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// A host (a name or a bracketed IPv6 address) with an optional port.
bool is_host_and_port(std::string_view text) {
  std::size_t host_end = 0;
  if (text.starts_with('[')) {
    host_end = text.find(']');
    if (host_end == npos || host_end < 2) return false;
    for (char c : text.substr(1, host_end - 1)) {
      if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.')) return false;
    }
    ++host_end;
  } else {
    while (host_end < text.size() && is_host_char(text[host_end])) ++host_end;
    if (host_end == 0) return false;
  }
  if (host_end == text.size()) return true;
  return text[host_end] == ':' && is_port(text.substr(host_end + 1));
}

std::string cut(std::string_view url, std::size_t from, std::size_t to) {
  std::string shown(url.substr(0, from));
  shown += url.substr(to);
  return shown;
}

}  // namespace

std::string without_credentials(std::string_view url) {
  const std::size_t start = authority_start(url);
  if (start != npos) {
    // A backslash does not end the authority here: in a URL of a scheme that
    // keeps it as a character it may stand in the password.
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string_view authority = url.substr(start, end == npos ? end : end - start);
    const std::size_t at = authority.rfind('@');
    const std::string_view host = at == npos ? authority : authority.substr(at + 1);
    // An authority without "@" ahead of a text that holds one may be a user
    // name and the digits that begin a password ("admin:2024/Pa55@host"), or
    // a scheme given twice: only the cut below leaves no password.
    const bool at_later = at == npos && url.find('@', start) != npos;
    if (is_host_and_port(host) && !at_later) return at == npos ? std::string(url) : cut(url, start, start + at + 1);
  }
  const std::size_t from = start == npos ? 0 : start;
  const std::size_t at = url.rfind('@');
  if (at == npos || at < from) return std::string(url);
  return cut(url, from, at + 1);
}

}  // namespace edge_url
