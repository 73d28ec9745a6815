/*
 * Checks find_authorization against the Proxy-Authorization expression that Https_protocol builds.
 * One test compares it with std::regex_search on every text built from up to five pieces of a
 * small alphabet, checking presence, token and trailing whitespace; the other pins fixed cases,
 * among them a credentials group that takes no part and a match found only on a later line.
 */
#include "tunnelgate/core/authorization_scan.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tunnelgate/core/https_protocol.h"

namespace tunnel_gate {
namespace {

// The scan against a search with the expression itself, on every text of up
// to five pieces: short enough non-blank runs for the expression to finish.
TEST(AuthorizationScan, AgreesWithTheExpressionOnEveryShortText) {
  // The flags match the ones the scans mirror (ECMAScript, case-insensitive).
  const std::regex expression(Https_protocol().authorization_expression(),
                              std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
  const std::vector<std::string> pieces = {"Proxy-Authorization:", "basic", " ", "\t", "\r\n", "A", "=", ":"};
  std::vector<std::string> texts = {""};
  std::size_t compared = 0;
  // Each round appends every piece to every text of the previous round, so round n holds 8^n
  // texts: 8, 64, 512, 4096 and 32768, 37448 compared searches in all.
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      for (const std::string& piece : pieces) longer.push_back(text + piece);
    }
    for (const std::string& text : longer) {
      std::smatch groups;
      const bool matched = std::regex_search(text, groups, expression);
      const std::optional<Authorization_match> scanned = find_authorization(text);
      ASSERT_EQ(scanned.has_value(), matched) << '"' << text << '"';
      if (!matched) continue;
      // The credentials group can repeat zero times and then does not take part; the scan must
      // report that as no token, not as an empty one.
      ASSERT_EQ(scanned->token.has_value(), groups[1].matched) << '"' << text << '"';
      ASSERT_EQ(scanned->token.value_or(""), groups.str(1)) << '"' << text << '"';
      ASSERT_EQ(scanned->trailing_space, groups.str(2)) << '"' << text << '"';
      ++compared;
    }
    texts = std::move(longer);
  }
  EXPECT_GT(compared, 0u);  // the alphabet reaches matches at all
}

TEST(AuthorizationScan, Cases) {
  struct Case {
    std::string text;
    bool matched;
    std::optional<std::string> token;
    std::string trailing;
  };
  // With two blanks after "Basic" the prefix takes one blank, the credentials repeat zero times
  // and the second blank ends the match, so no token; "Basic \r\n" likewise leaves only "\n" as
  // trailing whitespace.
  const Case cases[] = {
      {"Proxy-Authorization: Basic dG9rZW4=\r\n", true, "dG9rZW4=", "\r\n"},
      {"proxy-authorization:\tBASIC  tok \t\r\nnext", true, "tok", " \t\r\n"},
      {"Proxy-Authorization: Basic tok", false, std::nullopt, ""},
      {"Proxy-Authorization: Basic  tok", true, std::nullopt, " "},
      {"Proxy-Authorization: Basic \r\n", true, std::nullopt, "\n"},
      {"Proxy-Authorization: Basic ", false, std::nullopt, ""},
      {"Proxy-Authorization:Basic tok\r\n", false, std::nullopt, ""},
      {"Proxy-Authorization: Basic tok Proxy-Authorization: basic other\r\n", true, "tok", " "},
      {"Proxy-Authorization: Basic x\nProxy-Authorization: basic  second", true, "x", "\n"},
      {"Proxy-Authorization: Bearer x\nProxy-Authorization: basic second\n", true, "second", "\n"},
  };
  for (const Case& c : cases) {
    const auto scanned = find_authorization(c.text);
    ASSERT_EQ(scanned.has_value(), c.matched) << c.text;
    if (!scanned) continue;
    EXPECT_EQ(scanned->token, c.token) << c.text;
    EXPECT_EQ(scanned->trailing_space, c.trailing) << c.text;
  }
}

}  // namespace
}  // namespace tunnel_gate
