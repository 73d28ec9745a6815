#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/url_shapes.h"
#include "tunnelgate/core/https_protocol.h"
#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

const std::string credentials = "b3AtMTpzZWNyZXQ=";  // "op-1:secret"

std::string request(const std::string& target, const std::string& host, const std::string& authorization,
                    const std::string& end = "\r\n") {
  return "CONNECT " + target + " HTTP/1.1" + end + "Host: " + host + end + authorization + end + end;
}

std::string request(const std::string& target) {
  return request(target, target, "Proxy-Authorization: Basic " + credentials);
}

class Parser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(parser.init_parser()); }

  Https_protocol parser;
  testing::Log_capture log;
};

TEST_F(Parser, EdgeCases) {
  struct Case {
    std::string name;
    std::string message;
    Parse_result result;
    std::string oid;
    std::string address;
    std::uint16_t port;
    std::string line;  // the info line that ends parsing
  };
  const std::string ok = "Http protocol handshake with the client finished successfully.";
  const std::string auth = "Proxy-Authorization: Basic " + credentials;
  // "Incorrect line endings! Use: \r\n": a record's own line end at its end is
  // not part of its text.
  const std::string line_endings = "Incorrect line endings! Use: ";
  const Case cases[] = {
      {"valid", request("example.com:443"), Parse_result::valid, "op-1", "example.com", 443, ok},
      {"lower case",
       "connect example.com:443 http/1.1\r\nhost: example.com:443\r\nproxy-authorization: basic " + credentials +
           "\r\n\r\n",
       Parse_result::valid, "op-1", "example.com", 443, ok},
      {"mixed case", "CoNNeCT example.com:443 HTTP/1.1\r\nHOST: example.com:443\r\nProxy-AUTHORIZATION: BaSiC " +
                         credentials + "\r\n\r\n",
       Parse_result::valid, "op-1", "example.com", 443, ok},
      {"GET", "GET example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n" + auth + "\r\n\r\n",
       Parse_result::invalid_message, "", "", 0, "Not a CONNECT message (GET)!"},
      {"IPv4 literal", request("127.0.0.1:443"), Parse_result::invalid_message, "", "", 0,
       "First line of CONNECT message is invalid."},
      {"letters only outside", request("a.b:443"), Parse_result::invalid_message, "", "", 0,
       "First line of CONNECT message is invalid."},
      {"inner letter", request("1a2:443"), Parse_result::valid, "op-1", "1a2", 443, ok},
      {"IPv6 double colon", request("[::1]:443"), Parse_result::valid, "op-1", "::1", 443, ok},
      {"IPv6 seven colons", request("[fd00:1:2:3:4:5:6:7]:8443"), Parse_result::valid, "op-1", "fd00:1:2:3:4:5:6:7",
       8443, ok},
      {"IPv6 short", request("[1:2:3]:443"), Parse_result::invalid_message, "", "", 443,
       "Incorrect address specified!"},
      {"address case", request("example.com:443", "Example.com:443", auth), Parse_result::invalid_message, "", "",
       0, "Mismatch of address!"},
      {"port leading zero", request("example.com:443", "example.com:0443", auth), Parse_result::invalid_message, "",
       "", 0, "Mismatch of port!"},
      {"scheme", request("https://example.com:443", "example.com:443", auth), Parse_result::invalid_message, "", "",
       0, "The host is not in authority form!"},
      {"scheme on Host", request("example.com:443", "http://example.com:443", auth), Parse_result::invalid_message,
       "", "", 0, "The host is not in authority form!"},
      {"port 0", request("example.com:0"), Parse_result::invalid_message, "", "", 0, "Incorrect port specified!"},
      {"port 65536", request("example.com:65536"), Parse_result::invalid_message, "", "", 0,
       "Incorrect port specified!"},
      {"port too long", request("example.com:123456789012345678901234"), Parse_result::invalid_message, "", "", 0,
       "Incorrect port specified!"},
      {"no credentials", request("example.com:443", "example.com:443", "User-Agent: x"), Parse_result::invalid_oid,
       "", "example.com", 443, "Proxy authorization information missing"},
      {"not base64", request("example.com:443", "example.com:443", "Proxy-Authorization: Basic !!!!"),
       Parse_result::invalid_oid, "", "example.com", 443, "Incorrect oid specified!"},
      {"no colon", request("example.com:443", "example.com:443", "Proxy-Authorization: Basic bm9jb2xvbg=="),
       Parse_result::invalid_oid, "", "example.com", 443, "Incorrect oid specified!"},
      {"colon first", request("example.com:443", "example.com:443", "Proxy-Authorization: Basic OnB3"),
       Parse_result::invalid_oid, "", "example.com", 443, "Incorrect oid specified!"},
      {"LF only", request("example.com:443", "example.com:443", auth, "\n"), Parse_result::valid, "op-1",
       "example.com", 443, line_endings},
      {"blank before method", " " + request("example.com:443"), Parse_result::invalid_message, "", "", 0,
       "Not a CONNECT message (CONNECT)!"},
      {"Host line last without end", "CONNECT example.com:443 HTTP/1.1\r\n" + auth + "\r\nHost: example.com:443",
       Parse_result::invalid_message, "", "", 0, "Invalid host definition line."},
      {"authorization last without end", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n" + auth,
       Parse_result::invalid_oid, "", "example.com", 443, "Proxy authorization information missing"},
  };
  for (const Case& c : cases) {
    log.clear();
    const Connect_request parsed = parser.parse_message(c.message);
    EXPECT_EQ(parsed.result, c.result) << c.name;
    EXPECT_EQ(parsed.oid, c.oid) << c.name;
    EXPECT_EQ(parsed.address, c.address) << c.name;
    EXPECT_EQ(parsed.port, c.port) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name;
  }
}

TEST_F(Parser, AcceptsACurlStyleRequest) {
  const std::string message =
      "CONNECT localhost:4433 HTTP/1.1\r\n"
      "Host: localhost:4433\r\n"
      "Proxy-Authorization: Basic " + credentials + "\r\n"
      "User-Agent: curl/7.88.1\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "\r\n";
  const Connect_request parsed = parser.parse_message(message);
  EXPECT_EQ(parsed.result, Parse_result::valid);
  EXPECT_EQ(parsed.oid, "op-1");
  EXPECT_EQ(parsed.address, "localhost");
  EXPECT_EQ(parsed.port, 4433);
  EXPECT_TRUE(log.contains("Got port: 4433"));
  EXPECT_TRUE(log.contains(" CONNECT response to client is sent after backend connection is established."));
  EXPECT_FALSE(log.containsText("Incorrect line endings!"));
}

// The old expression backtracks exponentially on these; the scan is linear.
TEST_F(Parser, HostileCredentialsComeBackAtOnce) {
  const std::string head = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Authorization: basic ";
  for (const std::string& piece : {std::string("A"), std::string("A=")}) {
    std::string message = head;
    while (message.size() < 4096) message += piece;
    log.clear();
    const Connect_request parsed = parser.parse_message(message);
    EXPECT_EQ(parsed.result, Parse_result::invalid_oid) << piece;
    EXPECT_TRUE(log.contains("Proxy authorization information missing")) << piece;
  }
}

// A request line or Host line of letters with one blank, as long as one
// receive allows: refused as soon as it is read.
TEST_F(Parser, HostileLinesComeBackAtOnce) {
  struct Case {
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {std::string(1363, 'a') + " " + std::string(2726, 'b'), "First line of CONNECT message is invalid."},
      {"CONNECT example.com:443 HTTP/1.1\r\nHost: " + std::string(1350, 'a') + " " + std::string(2700, 'b'),
       "Invalid host definition line."},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(parser.parse_message(c.message).result, Parse_result::invalid_message) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }
}

TEST_F(Parser, CredentialsNeverReachTheLog) {
  // "op-7:hunter2" and "hunter2-only" (no colon)
  const std::string with_password = request("example.com:443", "example.com:443",
                                            "Proxy-Authorization: Basic b3AtNzpodW50ZXIy");
  EXPECT_EQ(parser.parse_message(with_password).oid, "op-7");
  const std::string without_colon = request("example.com:443", "example.com:443",
                                            "Proxy-Authorization: Basic aHVudGVyMi1vbmx5");
  EXPECT_EQ(parser.parse_message(without_colon).result, Parse_result::invalid_oid);
  // The token on a line of its own after the header's blanks.
  const std::string split = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Authorization:\r\n"
                            "basic\r\nb3AtNzpodW50ZXIy\r\n\r\n";
  EXPECT_EQ(parser.parse_message(split).oid, "op-7");

  // A target written as a URL with user name and password, with and
  // without scheme: the message is refused, and logged without them.
  const std::string in_urls = request("https://user:url-pw@example.com:443", "user:url-pw@example.com:443",
                                      "Proxy-Authorization: Basic b3AtNzpodW50ZXIy");
  EXPECT_EQ(parser.parse_message(in_urls).result, Parse_result::invalid_message);
  EXPECT_TRUE(log.containsText("CONNECT https://example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"));

  EXPECT_TRUE(log.contains("Found username (OID): op-7"));
  EXPECT_TRUE(log.contains("Failed to find ':' from decoded authetication message. Message content: "
                         "<credentials hidden>"));
  EXPECT_TRUE(log.containsText("Proxy-Authorization: <credentials hidden>"));
  EXPECT_TRUE(log.containsText("Host: example.com:443"));
  for (const std::string& message : log.messages()) {
    for (const char* secret : {"b3AtNzpodW50ZXIy", "aHVudGVyMi1vbmx5", "hunter2", "url-pw"}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
}

// A blank in a target's user part splits no masking in two: the request
// line's target and the Host line's value lose everything up to their last
// "@", blanks included, and no word of the password stands in for a method.
TEST_F(Parser, ATargetWithABlankInItsPasswordIsLoggedWithoutIt) {
  const std::string target = "user:pa ss@host:443";
  const struct {
    const char* host;
    std::vector<std::string> lines;
  } cases[] = {
      {"user:pa ss@host:443",
       {"Received message: CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\nProxy-Authorization: <credentials hidden>",
        "Invalid host definition line."}},
      {"host:443",
       {"Received message: CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\nProxy-Authorization: <credentials hidden>",
        "Not a CONNECT message (CONNECT)!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    log.clear();
    parser.parse_message(request(target, c.host, "Proxy-Authorization: Basic " + credentials));
    for (const std::string& line : c.lines) EXPECT_TRUE(log.contains(line)) << ::testing::PrintToString(log.messages());
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find("pa"), std::string::npos) << line;
  }
}

// Every line logged of a CONNECT request whose target and Host value are a
// URL with user name and password.
TEST_F(Parser, NoPartOfATargetsPasswordIsLogged) {
  EXPECT_TRUE(edge_testing::no_password_shown([this](const std::string& url) {
    log.clear();
    parser.parse_message(request(url, url, "Proxy-Authorization: Basic " + credentials));
    std::string lines;
    for (const std::string& line : log.messages()) lines += line + "\n";
    return lines;
  }));
}

class Broken_parser : public Https_protocol {
 public:
  Broken_parser() { m_host_prefix = "Host(\\:\\s*"; }
};

class Fewer_groups_parser : public Https_protocol {
 public:
  Fewer_groups_parser() { m_line_end = "\\s+"; }
};

TEST(ParserInit, AnswersWhetherTheExpressionsAreUsable) {
  testing::Log_capture log;
  Https_protocol parser;
  EXPECT_TRUE(parser.init_parser());
  EXPECT_FALSE(log.contains("Could not initialize regular expression."));

  Broken_parser broken;
  EXPECT_FALSE(broken.init_parser());
  EXPECT_TRUE(log.contains("Could not initialize regular expression."));
  EXPECT_EQ(broken.parse_message(request("example.com:443")).result, Parse_result::invalid_message);

  log.clear();
  Fewer_groups_parser fewer;
  EXPECT_FALSE(fewer.init_parser());
  EXPECT_FALSE(log.contains("Could not initialize regular expression."));

  // Parsers share compiled expressions: other expressions compiled in
  // between change neither an earlier parser nor a later one.
  Https_protocol later;
  EXPECT_TRUE(later.init_parser());
  for (Https_protocol* usable : {&parser, &later}) {
    EXPECT_EQ(usable->parse_message(request("example.com:443")).result, Parse_result::valid);
  }
}

}  // namespace
}  // namespace tunnel_gate
