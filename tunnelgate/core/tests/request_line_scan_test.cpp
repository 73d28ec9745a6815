/*
 * Checks that find_request_line and find_host_line agree with std::regex searches that use
 * Https_protocol's own expressions. Scans_against_expressions runs each text through a scanner and
 * through the matching compiled expression. Both must find a line or both must miss it, and each
 * field found must equal its group. Hits are counted, so each test can demand enough matches for
 * agreement to mean something. One test feeds a fixed table of edge cases; the other feeds seeded
 * random texts.
 */
#include "tunnelgate/core/request_line_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tunnelgate/core/https_protocol.h"

namespace tunnel_gate {
namespace {

// With icase the search accepts any letter case, so the scanners must as well, as in "connect
// EXAMPLE.com:443 http/1.0".
constexpr auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;

// An unmatched group becomes nullopt rather than the empty string groups.str gives, so an absent
// scheme or method is told apart from an empty one.
std::optional<std::string> group(const std::smatch& groups, int index) {
  if (!groups[index].matched) return std::nullopt;
  return groups.str(index);
}

// Holds both scans to a search with the parser's own expressions.
class Scans_against_expressions {
 public:
  Scans_against_expressions()
      : m_request_line(Https_protocol().request_line_expression(), flags),
        m_host_line(Https_protocol().host_line_expression(), flags) {}

  void compare(const std::string& text) {
    std::smatch groups;
    const auto request_line = find_request_line(text);
    // A disagreement on whether a line exists ends compare at once, so the groups of a failed
    // search are never read.
    ASSERT_EQ(request_line.has_value(), std::regex_search(text, groups, m_request_line)) << '"' << text << '"';
    if (request_line) {
      ++m_request_lines;
      EXPECT_EQ(request_line->method, groups.str(1)) << '"' << text << '"';
      EXPECT_EQ(request_line->other_method, group(groups, 2)) << '"' << text << '"';
      EXPECT_EQ(request_line->scheme, group(groups, 3)) << '"' << text << '"';
      EXPECT_EQ(request_line->host, groups.str(4)) << '"' << text << '"';
      // Groups 5 and 6 are the two forms of the host, bracketed or plain, and exactly one of them
      // must have matched.
      EXPECT_EQ(request_line->bracketed, groups[5].matched) << '"' << text << '"';
      EXPECT_EQ(!request_line->bracketed, groups[6].matched) << '"' << text << '"';
      EXPECT_EQ(request_line->port, groups.str(7)) << '"' << text << '"';
      EXPECT_EQ(request_line->minor_version, groups.str(8)) << '"' << text << '"';
      EXPECT_EQ(request_line->trailing_space, groups.str(9)) << '"' << text << '"';
    }
    const auto host_line = find_host_line(text);
    // The same match object is reused, since the request-line groups are no longer needed.
    ASSERT_EQ(host_line.has_value(), std::regex_search(text, groups, m_host_line)) << '"' << text << '"';
    if (host_line) {
      ++m_host_lines;
      EXPECT_EQ(host_line->scheme, group(groups, 1)) << '"' << text << '"';
      EXPECT_EQ(host_line->host, groups.str(2)) << '"' << text << '"';
      EXPECT_EQ(host_line->port, groups.str(3)) << '"' << text << '"';
      EXPECT_EQ(host_line->trailing_space, groups.str(4)) << '"' << text << '"';
    }
  }

  // Counts of texts where each scanner found a line.
  int request_lines() const { return m_request_lines; }
  int host_lines() const { return m_host_lines; }

 private:
  std::regex m_request_line;
  std::regex m_host_line;
  int m_request_lines = 0;
  int m_host_lines = 0;
};

TEST(RequestLineScan, AgreesWithTheExpressionsOnTheTable) {
  // The last entry is built with an explicit length of 24, so its embedded NUL byte is part of the
  // text and does not end it.
  const std::vector<std::string> table = {
      "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
      "connect EXAMPLE.com:443 http/1.0 \t\r\n",
      "CONNECT\t\r\n example.com:443\t\tHTTP/1.1\n",
      "GET example.com:443 HTTP/1.1\r\n",
      " CONNECT example.com:443 HTTP/1.1\r\n",
      "xCONNECT example.com:443 HTTP/1.1\r\n",
      "CONNECTION example.com:443 HTTP/1.1\r\n",
      "CONNECT: example.com:443 HTTP/1.1\r\n",
      "CONNECT a.b:443 HTTP/1.1\r\n",
      "CONNECT 1a2:443 HTTP/1.1\r\n",
      "CONNECT 127.0.0.1:443 HTTP/1.1\r\n",
      "CONNECT [::1]:443 HTTP/1.1\r\n",
      "CONNECT [FD00:1:2:3:4:5:6:7]:8443 HTTP/1.1\r\n",
      "CONNECT []:443 HTTP/1.1\r\n",
      "CONNECT [::g]:443 HTTP/1.1\r\n",
      "CONNECT [ab]x:443 HTTP/1.1\r\n",
      "CONNECT [ab]:443x HTTP/1.1\r\n",
      "CONNECT http://example.com:443 HTTP/1.1\r\n",
      "CONNECT HTTPS://[::1]:443 HTTP/1.1\r\n",
      "CONNECT https:443 HTTP/1.1\r\n",
      "CONNECT http:/x.y:1 HTTP/1.1\r\n",
      "CONNECT example.com:443 HTTP/1.1",
      "CONNECT example.com:443 HTTP/1. \r\n",
      "CONNECT example.com: HTTP/1.1\r\n",
      "CONNECT example.com:4x3 HTTP/1.1\r\n",
      "CONNECT a:b:443 HTTP/1.1\r\n",
      "CONNECT é.ü.ß:1 HTTP/1.1\r\n",
      "a b x y:1 HTTP/1.1 z:2 HTTP/1.2\n",
      "bad line\nCONNECT example.com:443 HTTP/1.1\r\n",
      "Host: example.com:443\r\n",
      "host:example.com:443 ",
      "HOST: \t http://[::1]:1\n",
      "Host: example.com:443",
      "Host: a.b:443\nHost: c.d.e:80\n",
      "Host: Host: x.y.z:1\n",
      "X-Host: abc:1\r\n",
      "Host:\r\n abc:1\r\n",
      "Host: https://:1\n",
      std::string("CONNECT a\0b:1 HTTP/1.1\n", 24),
  };
  Scans_against_expressions scans;
  for (const std::string& text : table) scans.compare(text);
  // Minimum hit counts keep the test from passing when both sides miss everything, which would
  // also count as agreement.
  EXPECT_GE(scans.request_lines(), 10);
  EXPECT_GE(scans.host_lines(), 5);
}

// Random texts short enough for the expressions: requests put together from
// right and wrong variants of each part, and free strings of pieces.
TEST(RequestLineScan, AgreesWithTheExpressionsOnRandomTexts) {
  // One variant from each list is joined in order: prefix, method, separator, scheme, host, port,
  // space, version, line end and a possible host line. Repeated "" entries make an absent part
  // more likely.
  const std::vector<std::vector<std::string>> parts = {
      {"", "", "x ", "\r\n", "Host: a.b.c:1\r\n"},
      {"CONNECT", "connect", "GET", "CONNECTX", "_", "9", ""},
      {" ", "\t ", "\r\n", "", "-"},
      {"", "", "http://", "https://", "HTTP:/", "https:"},
      {"example.com", "a.b", "1a2", "[::1]", "[a:B:c]", "[]", "[x]", "ab", "a:b", "[1]z", "http", "é.x.é", ""},
      {":443", ":1", ":", ":0443", ":x", "443"},
      {" ", "  ", "\t", "", "\r\n"},
      {"HTTP/1.1", "http/1.0", "HTTP/1.", "HTTP/2.0", "HTTP/1.12", "HTTP/1.x"},
      {"\r\n", " \r\n\t", "\n", "", "x"},
      {"", "Host: example.com:443\r\n", "Host:[::1]:443 ", "host: http://a.b.c:80\n", "Host: a.b.c:443"},
  };
  const std::vector<std::string> pieces = {"CONNECT", "Host:", " ", "\r\n", "\t", "http://", "HTTP/1.", "[", "]",
                                           "::", ":", "1", "44", "a", "F", ".", "_", "/", "x.y", "\xc3"};
  // A fixed seed makes every run produce the same texts, so a failing text comes back on each run.
  std::mt19937 random(20240110);
  const auto pick = [&](const std::vector<std::string>& from) {
    // Draws an index from 0 to size minus 1; every list here has at least one entry.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  Scans_against_expressions scans;
  // 4000 rounds compare 8000 texts: one assembled request and one free string per round.
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (const auto& variants : parts) text += pick(variants);
    scans.compare(text);
    std::string free;
    // Each free string joins 1 to 14 pieces picked with repetition.
    for (int length = std::uniform_int_distribution<int>(1, 14)(random); length > 0; --length) free += pick(pieces);
    scans.compare(free);
  }
  EXPECT_GE(scans.request_lines(), 100);
  EXPECT_GE(scans.host_lines(), 100);
}

}  // namespace
}  // namespace tunnel_gate
