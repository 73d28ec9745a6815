#include "tunnelgate/core/credential_mask.h"

#include <algorithm>
#include <cstddef>

#include "common/url/without_credentials.h"
#include "tunnelgate/core/authorization_scan.h"
#include "tunnelgate/core/request_line_scan.h"

namespace tunnel_gate {
namespace {

constexpr std::string_view header = "proxy-authorization:";
constexpr std::string_view host_header = "host:";

std::string replace_all(std::string text, std::string_view token) {
  if (token.empty()) return text;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), credentials_marker);
    at += credentials_marker.size();
  }
  return text;
}

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view blanks = " \t";
constexpr std::string_view line_ends = "\r\n";

// Every word (a target or host may be written as a URL or an authority with
// user information) as every log line writes a URL.
void append_words(std::string& out, std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t word = line.find_first_not_of(blanks, at);
    out.append(line.substr(at, word == npos ? npos : word - at));
    if (word == npos) break;
    const std::size_t end = std::min(line.find_first_of(blanks, word), line.size());
    out.append(edge_url::without_credentials(line.substr(word, end - word)));
    at = end;
  }
}

// Where the part of a line begins that is masked whole: the request line's
// target (with the version after it, as a blank in the target leaves no sure
// end) and a Host line's value. A blank in a password would otherwise split
// it into words of which only the last holds the "@".
std::size_t whole_part(std::string_view line, bool request_line) {
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == npos) return npos;
  if (request_line) {
    const std::size_t method_end = line.find_first_of(blanks, first);
    return method_end == npos ? npos : line.find_first_not_of(blanks, method_end);
  }
  if (!starts_with_ignoring_case(line, first, host_header)) return npos;
  return line.find_first_not_of(blanks, first + host_header.size());
}

std::string without_url_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool request_line = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(line_ends, at), text.size());
    const std::string_view line = text.substr(at, end - at);
    const std::size_t part = whole_part(line, request_line);
    if (part == npos) {
      append_words(out, line);
    } else {
      const std::size_t part_end = line.find_last_not_of(blanks) + 1;
      append_words(out, line.substr(0, part));
      out.append(edge_url::without_credentials(line.substr(part, part_end - part)));
      out.append(line.substr(part_end));
    }
    if (line.find_first_not_of(blanks) != npos) request_line = false;
    const std::size_t next = std::min(text.find_first_not_of(line_ends, end), text.size());
    out.append(text.substr(end, next - end));
    at = next;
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

std::string shown_method(std::string_view message, std::string_view method) {
  const std::size_t first = std::min(message.find_first_not_of(" \t\r\n"), message.size());
  const std::size_t word_end = std::min(message.find_first_of(" \t\r\n", first), message.size());
  const std::string_view word = message.substr(first, word_end - first);
  if (word == method) return std::string(method);
  return std::string(word.begin(), std::find_if_not(word.begin(), word.end(), is_word_char));
}

}  // namespace tunnel_gate
