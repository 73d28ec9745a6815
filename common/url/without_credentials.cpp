#include "common/url/without_credentials.h"

namespace edge_url {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Where the authority begins: after the slashes that follow a scheme (blanks
// and control characters before it are skipped, as browsers do); the text's
// start for a text without one.
std::size_t authority_start(std::string_view url) {
  std::size_t at = 0;
  while (at < url.size() && static_cast<unsigned char>(url[at]) <= 0x20) ++at;
  if (at == url.size() || !is_alpha(url[at])) return 0;
  while (at < url.size() && (is_alpha(url[at]) || is_digit(url[at]) || url[at] == '+' || url[at] == '-' ||
                             url[at] == '.')) {
    ++at;
  }
  if (at + 1 >= url.size() || url[at] != ':' || !is_slash(url[at + 1])) return 0;
  ++at;
  while (at < url.size() && is_slash(url[at])) ++at;
  return at;
}

}  // namespace

std::string without_credentials(std::string_view url) {
  const std::size_t from = authority_start(url);
  const std::size_t at = url.rfind('@');
  if (at == npos) return std::string(url);
  std::string shown(url.substr(0, from));
  shown += url.substr(at + 1);
  return shown;
}

}  // namespace edge_url
