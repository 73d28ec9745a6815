#include "updater/common/url/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace updater::url {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecial{{{"ftp", 21},
                                                 {"file", std::nullopt},
                                                 {"http", 80},
                                                 {"https", 443},
                                                 {"ws", 80},
                                                 {"wss", 443}}};

const SpecialScheme* special(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

void percentEncode(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Encode sets of the standard, each a superset of the C0 control set.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool inSet(char c, Set set) {
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery: return inSet(c, Set::Query) || c == '\'';
    case Set::Path: return inSet(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return inSet(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

std::string encode(std::string_view text, Set set) {
  std::string out;
  for (char c : text) {
    if (inSet(c, set)) {
      percentEncode(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbiddenHostChar(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbiddenDomainChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return forbiddenHostChar(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// One part of an IPv4 address: decimal, octal with a leading 0, hex with 0x.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hexValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate; too large anyway
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(separator, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool endsInNumber(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), isDigit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return hexValue(c) >= 0; });
}

Result<std::string> parseIpv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4Number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * rest))) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

Result<std::string> parseHost(std::string_view input, bool isSpecial) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 3) return fail("invalid IPv6 address");
    const auto inner = input.substr(1, input.size() - 2);
    for (char c : inner) {
      if (!(hexValue(c) >= 0 || c == ':' || c == '.')) return fail("invalid IPv6 address");
    }
    std::string out = "[";
    for (char c : inner) out += lower(c);
    return out + "]";
  }
  if (!isSpecial) {
    for (char c : input) {
      if (forbiddenHostChar(c)) return fail("invalid domain character");
    }
    return encode(input, Set::C0);
  }
  std::string domain;
  for (char c : percentDecode(input)) domain += lower(c);
  if (domain.empty()) return fail("empty host");
  for (char c : domain) {
    if (forbiddenDomainChar(c)) return fail("invalid domain character");
  }
  if (endsInNumber(domain)) return parseIpv4(domain);
  return domain;
}

void appendSegments(std::string& path, std::string_view input, bool isSpecial) {
  std::vector<std::string> segments;
  std::string current;
  auto isDot = [](std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; };
  auto isDoubleDot = [](std::string_view s) {
    return s == ".." || s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E." || s == "%2e%2e" ||
           s == "%2E%2E" || s == "%2e%2E" || s == "%2E%2e";
  };
  // input starts after the first slash.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    const bool end = i == input.size();
    if (!end && !(input[i] == '/' || (isSpecial && input[i] == '\\'))) continue;
    const auto segment = input.substr(start, i - start);
    if (isDoubleDot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (end) segments.emplace_back();
    } else if (isDot(segment)) {
      if (end) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, Set::Path));
    }
    start = i + 1;
  }
  for (const auto& s : segments) path += "/" + s;
  if (segments.empty()) path += "/";
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  std::size_t colon = 0;
  if (input.empty() || !isAlpha(input[0])) return fail("relative URL without a base");
  while (colon < input.size() &&
         (std::isalnum(static_cast<unsigned char>(input[colon])) || input[colon] == '+' || input[colon] == '-' ||
          input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return fail("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) url.m_scheme += lower(input[i]);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Fragment and query are cut off first; neither is part of the authority or path.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.m_fragment = encode(rest.substr(hash + 1), Set::Fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  const auto* specialScheme = special(url.m_scheme);
  const bool isSpecial = specialScheme != nullptr;
  auto isSlash = [&](char c) { return c == '/' || (isSpecial && c == '\\'); };

  bool hasAuthority = false;
  if (isSpecial && url.m_scheme != "file") {
    while (!rest.empty() && isSlash(rest.front())) rest.remove_prefix(1);
    hasAuthority = true;
  } else if (rest.size() >= 2 && isSlash(rest[0]) && isSlash(rest[1])) {
    rest.remove_prefix(2);
    hasAuthority = true;
  }

  if (hasAuthority) {
    std::size_t end = 0;
    while (end < rest.size() && !isSlash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const auto userinfo = authority.substr(0, at);
      const auto passColon = userinfo.find(':');
      url.m_username = encode(userinfo.substr(0, passColon), Set::Userinfo);
      if (passColon != std::string_view::npos) url.m_password = encode(userinfo.substr(passColon + 1), Set::Userinfo);
      authority = authority.substr(at + 1);
    }
    std::string_view hostText = authority;
    std::optional<std::string_view> portText;
    const auto bracketEnd = authority.rfind(']');
    const auto portColon = authority.rfind(':');
    if (portColon != std::string_view::npos && (bracketEnd == std::string_view::npos || portColon > bracketEnd)) {
      hostText = authority.substr(0, portColon);
      portText = authority.substr(portColon + 1);
    }
    if (url.m_scheme == "file") {
      if (portText) return fail("file URL with a port");
      if (!hostText.empty()) {
        auto host = parseHost(hostText, true);
        if (!host) return tl::unexpected(host.error());
        if (*host != "localhost") url.m_host = *host;
      }
      url.m_hasHost = true;
    } else {
      if (isSpecial && hostText.empty()) return fail("empty host");
      if (!hostText.empty()) {
        auto host = parseHost(hostText, isSpecial);
        if (!host) return tl::unexpected(host.error());
        url.m_host = *host;
      }
      url.m_hasHost = true;
      if (portText && !portText->empty()) {
        if (url.m_host.empty()) return fail("port without a host");
        std::uint32_t port = 0;
        for (char c : *portText) {
          if (!isDigit(c)) return fail("invalid port number");
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          if (port > 65535) return fail("invalid port number");
        }
        if (!specialScheme || specialScheme->port != port) url.m_port = static_cast<std::uint16_t>(port);
      }
    }
  }

  if (isSpecial) {
    if (!rest.empty() && isSlash(rest.front())) rest.remove_prefix(1);
    appendSegments(url.m_path, rest, true);
  } else if (!rest.empty() && rest.front() == '/') {
    appendSegments(url.m_path, rest.substr(1), false);
  } else if (!hasAuthority) {
    url.m_path = encode(rest, Set::C0);  // opaque path
  }

  if (query) url.m_query = encode(*query, isSpecial ? Set::SpecialQuery : Set::Query);
  url.serialise();
  return url;
}

std::optional<std::uint16_t> Url::portOrDefault() const noexcept {
  if (m_port) return m_port;
  if (const auto* s = special(m_scheme)) return s->port;
  return std::nullopt;
}

bool Url::isSpecial() const noexcept { return special(m_scheme) != nullptr; }

Url Url::withoutCredentials() const {
  Url url = *this;
  url.m_username.clear();
  url.m_password.clear();
  url.serialise();
  return url;
}

void Url::serialise() {
  m_href = m_scheme + ":";
  if (m_hasHost) {
    m_href += "//";
    if (!m_username.empty() || !m_password.empty()) {
      m_href += m_username;
      if (!m_password.empty()) m_href += ":" + m_password;
      m_href += "@";
    }
    m_href += m_host;
    if (m_port) m_href += ":" + std::to_string(*m_port);
  } else if (m_path.starts_with("//")) {
    m_href += "/.";
  }
  m_href += m_path;
  if (m_query) m_href += "?" + *m_query;
  if (m_fragment) m_href += "#" + *m_fragment;
}

}  // namespace updater::url
