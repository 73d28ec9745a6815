/*
 * Writes the info line for an attempt to reach a local service, with the IP and port the URL
 * stands for. The URL is parsed, host_text gives the name shown, and address turns host and port
 * into text. A literal IP is only normalized, while a host name goes through getaddrinfo. When any
 * step fails, ip and port both read "unresolved". The lookup runs before the line is written and
 * does not ask whether the info level is on.
 */
#include "updater/common/connection_log/internal_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <optional>
#include <string>

#include "updater/common/connection_log/host_text.h"
#include "updater/common/log/log.h"
#include "updater/common/url/url.h"

namespace updater::logging {
namespace {

struct Address {
  std::string ip;
  std::string port;
};

// URL hosts keep IPv6 literals in brackets, as in "[::1]". inet_pton and getaddrinfo need them
// bare, so "[::1]" becomes "::1".
std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// A literal is taken as it stands, so only a host name costs a lookup.
std::optional<std::string> literal(const std::string& host) {
  // Sized for the longest IPv6 text, which also covers IPv4.
  std::array<char, INET6_ADDRSTRLEN> text{};
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 && ::inet_ntop(AF_INET, &v4, text.data(), text.size())) {
    return std::string(text.data());
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && ::inet_ntop(AF_INET6, &v6, text.data(), text.size())) {
    return std::string(text.data());
  }
  return std::nullopt;
}

std::optional<std::string> lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // A single socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::array<char, INET6_ADDRSTRLEN> text{};
  const void* raw = nullptr;
  // Only the first result is used. A family other than IPv4 or IPv6 leaves raw null, so no IP is
  // returned.
  if (found->ai_family == AF_INET) {
    raw = &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  } else if (found->ai_family == AF_INET6) {
    raw = &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr;
  }
  std::optional<std::string> ip;
  if (raw != nullptr && ::inet_ntop(found->ai_family, raw, text.data(), text.size())) ip = std::string(text.data());
  ::freeaddrinfo(found);
  return ip;
}

std::optional<Address> address(const url::Url& parsed) {
  const auto port = parsed.portOrDefault();
  if (!parsed.hasHost() || parsed.host().empty() || !port) return std::nullopt;
  const std::string host = withoutBrackets(parsed.host());
  auto ip = literal(host);
  if (!ip) ip = lookup(host, *port);
  if (!ip) return std::nullopt;
  return Address{*ip, std::to_string(*port)};
}

}  // namespace

void log_internal_connection(bool connected, std::string_view url) {
  constexpr const char* kTarget = "updater::logging";
  const auto parsed = url::Url::parse(url);
  const std::string host = host_text(parsed);
  const auto found = parsed ? address(*parsed) : std::nullopt;
  const std::string ip = found ? found->ip : "unresolved";
  const std::string port = found ? found->port : "unresolved";
  if (connected) {
    UPD_INFO(kTarget, "Connected Vantor to {} on IP {} on port {}", host, ip, port);
  } else {
    UPD_INFO(kTarget, "Connection attempt of Vantor to {} on IP {} on port {} not succeeded", host, ip, port);
  }
}

}  // namespace updater::logging
