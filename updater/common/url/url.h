// An absolute URL, parsed the way web browsers parse them (the WHATWG URL
// Standard) rather than by RFC 3986: blanks and control characters at either
// end are stripped, tabs and line breaks inside are dropped, the scheme and the
// host of the special schemes are lower-cased, backslashes count as slashes for
// them, their default ports are dropped, and a special scheme needs a host.
// A text without a scheme ("10.0.0.1:3128") is no absolute URL, while
// "proxy.local:3128" is one whose scheme is "proxy.local".
// Hosts are kept as ASCII text; internationalised names are not converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/common/error/error.h"

namespace updater::url {

class Url {
 public:
  static Result<Url> parse(std::string_view text);
  // An empty value, for records that are filled later; no valid URL.
  Url() = default;

  // The serialised URL, for example "https://example.com/a?b".
  const std::string& href() const noexcept { return m_href; }
  // Lower case, without the colon.
  const std::string& scheme() const noexcept { return m_scheme; }
  const std::string& username() const noexcept { return m_username; }
  const std::string& password() const noexcept { return m_password; }
  // Empty when the URL has no host.
  const std::string& host() const noexcept { return m_host; }
  bool hasHost() const noexcept { return m_hasHost; }
  // Absent when not given or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const noexcept { return m_port; }
  // The given port or the scheme's default port.
  std::optional<std::uint16_t> portOrDefault() const noexcept;
  const std::string& path() const noexcept { return m_path; }
  std::optional<std::string> query() const { return m_query; }
  std::optional<std::string> fragment() const { return m_fragment; }
  bool isSpecial() const noexcept;
  // The same URL without user name and password, for a text that may be shown.
  Url withoutCredentials() const;

  friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

 private:
  void serialise();

  std::string m_href;
  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  std::string m_host;
  bool m_hasHost = false;
  std::optional<std::uint16_t> m_port;
  std::string m_path;
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
};

}  // namespace updater::url
