// Generated URL texts for the tests of whatever writes a URL into a log: texts
// that carry a known password in their user information, and ordinary texts
// without any "@".
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace edge_testing {

struct UrlWithPassword {
  std::string url;
  std::string password;
};

// What stands around the user information: no scheme, a scheme, leading
// blanks and a scheme given twice; then a host (a name with a port, an empty
// port or none, or an IPv6 address) with a path, a query and a fragment.
inline std::vector<std::pair<std::string, std::string>> url_shapes() {
  const std::array<std::string, 4> befores = {"", "https://", "  https://", "https://https://"};
  const std::array<std::string, 4> hosts = {"vcs.example.com", "vcs.example.com:8443", "vcs.example.com:",
                                            "[fd00::1]:8443"};
  const std::array<std::string, 5> afters = {"", "/api", "?x=1", "#f", "/api?x=1#f"};
  std::vector<std::pair<std::string, std::string>> shapes;
  for (const std::string& before : befores) {
    for (const std::string& host : hosts) {
      for (const std::string& after : afters) shapes.emplace_back(before, host + after);
    }
  }
  return shapes;
}

// Every password shape in every URL shape. A password holds two of the
// characters that end or split an authority or need escaping, in either
// order, begins with letters or with digits, and follows a plain user name
// or an e-mail address. Its four-character pieces stand nowhere else in the
// text.
inline std::vector<UrlWithPassword> urls_with_passwords() {
  constexpr std::string_view specials = "@/?#:\\% ";
  const std::vector<std::pair<std::string, std::string>> shapes = url_shapes();
  std::vector<UrlWithPassword> rows;
  for (const std::string_view first : {"Kq", "2024"}) {
    for (const char a : specials) {
      for (const char b : specials) {
        const std::string password = std::string(first) + a + "Zx7" + b + "Pw9";
        for (const std::string_view user : {"user", "me@corp.com"}) {
          for (const auto& [before, after] : shapes) {
            rows.push_back({before + std::string(user) + ":" + password + "@" + after, password});
          }
        }
      }
    }
  }
  return rows;
}

// Texts without any "@", which a log shows byte for byte: the URL shapes
// without user information, and texts that parse as no URL.
inline std::vector<std::string> urls_without_at() {
  std::vector<std::string> urls = {"",           "https://",           "https:",      "host:8443",
                                   "https:/h/x", "https:\\\\h\\a",     "foo://h/x",   "https://ho st/x",
                                   "[fd00::1]",  "https://h:70000/x",  "https://h:x", "mailto:me"};
  for (const auto& [before, after] : url_shapes()) urls.push_back(before + after);
  return urls;
}

// Runs each row through show(url) and fails with the number of rows whose
// output holds a four-character piece of their password, and the first few.
template <typename Show>
::testing::AssertionResult no_password_shown(Show&& show) {
  const std::vector<UrlWithPassword> rows = urls_with_passwords();
  std::size_t shown = 0;
  std::string first;
  for (const UrlWithPassword& row : rows) {
    const std::string output = show(row.url);
    bool leaks = false;
    for (std::size_t at = 0; at + 4 <= row.password.size(); ++at) {
      leaks = leaks || output.find(row.password.substr(at, 4)) != std::string::npos;
    }
    if (leaks && ++shown <= 5) first += "\n  " + row.url + "  ->  " + output;
  }
  if (shown == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << shown << " of " << rows.size() << " rows show part of their password:"
                                       << first;
}

}  // namespace edge_testing
