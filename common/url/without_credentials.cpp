#include "common/url/without_credentials.h"

namespace edge_url {

std::string without_credentials(std::string_view url) {
  std::size_t start = 0;
  const std::size_t first = url.find_first_of("/\\?#@");
  if (first != std::string_view::npos && (url[first] == '/' || url[first] == '\\')) {
    start = url.find_first_not_of("/\\", first);
    if (start == std::string_view::npos) return std::string(url);
  }
  // A backslash does not end the authority here: in a URL of a scheme that
  // keeps it as a character it may stand in the password.
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, start));
  shown += url.substr(start + at + 1);
  return shown;
}

}  // namespace edge_url
