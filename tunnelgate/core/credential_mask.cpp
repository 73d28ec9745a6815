#include "tunnelgate/core/credential_mask.h"

#include <algorithm>
#include <cstddef>

#include "common/url/without_credentials.h"
#include "tunnelgate/core/authorization_scan.h"

namespace tunnel_gate {
namespace {

constexpr std::string_view header = "proxy-authorization:";

std::string replace_all(std::string text, std::string_view token) {
  if (token.empty()) return text;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), credentials_marker);
    at += credentials_marker.size();
  }
  return text;
}

// Every word that holds an "@" (a target or host written as a URL or an
// authority with user information) as every log line writes a URL.
std::string without_url_credentials(const std::string& text) {
  constexpr std::string_view blanks = " \t\r\n";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t word = text.find_first_not_of(blanks, at);
    out.append(text, at, word == std::string::npos ? std::string::npos : word - at);
    if (word == std::string::npos) break;
    const std::size_t end = std::min(text.find_first_of(blanks, word), text.size());
    const std::string_view part = std::string_view(text).substr(word, end - word);
    if (part.find('@') == std::string_view::npos) {
      out.append(part);
    } else {
      out.append(edge_url::without_credentials(part));
    }
    at = end;
  }
  return out;
}

}  // namespace

std::string mask_credentials(std::string_view message, std::string_view token) {
  std::string masked;
  masked.reserve(message.size());
  std::size_t at = 0;
  while (at < message.size()) {
    if (!starts_with_ignoring_case(message, at, header)) {
      masked.push_back(message[at++]);
      continue;
    }
    masked.append(message.substr(at, header.size()));
    at += header.size();
    const std::size_t line_end = message.find_first_of("\r\n", at);
    masked.push_back(' ');
    masked.append(credentials_marker);
    at = line_end == std::string_view::npos ? message.size() : line_end;
  }
  // A token on a line of its own (the header's blanks may span lines).
  return without_url_credentials(replace_all(std::move(masked), token));
}

std::string shown_host(std::string_view host) { return edge_url::without_credentials(host); }

}  // namespace tunnel_gate
