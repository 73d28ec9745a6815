// The configuration file's form: what is read, what is ignored with a
// warning, and what makes the whole file invalid.
#include <gtest/gtest.h>

#include "platform/vi_connector/src/config.h"

namespace {

using vi_connector::Config;
using vi_connector::parseConfig;

// Reads a file with every documented member. A file without unknown members gives no warnings.
TEST(ViConnectorConfigTest, ReadsTheDocumentedForm) {
  const auto parsed = parseConfig(R"({
    "session": {"start": "starting", "starting_seconds": 1.5},
    "invocation_urls": {
      "ZEPLO-IoTConfig.COVCS": "https://vcs.example:8443",
      "ZEPLO-IoTConfig.COVersionServer": "https://ups.example:8444/api"
    },
    "sockets": [{"operation": "SOME-OPERATION-ID", "host": "127.0.0.1", "port": 9443}],
    "connect_timeout_seconds": 10
  })");
  ASSERT_TRUE(parsed) << parsed.error();
  const Config& c = parsed->config;
  EXPECT_EQ(c.sessionStart, Config::SessionStart::Starting);
  // The fraction is kept: start() later turns 1.5 into 1500 ms.
  EXPECT_EQ(c.startingSeconds, 1.5);
  EXPECT_EQ(c.invocationUrls.at("ZEPLO-IoTConfig.COVCS"), "https://vcs.example:8443");
  EXPECT_EQ(c.invocationUrls.at("ZEPLO-IoTConfig.COVersionServer"), "https://ups.example:8444/api");
  ASSERT_EQ(c.sockets.size(), 1u);
  EXPECT_EQ(c.sockets[0].operation, "SOME-OPERATION-ID");
  EXPECT_EQ(c.sockets[0].host, "127.0.0.1");
  EXPECT_EQ(c.sockets[0].port, 9443);
  EXPECT_EQ(c.connectTimeoutSeconds, 10);
  EXPECT_TRUE(parsed->warnings.empty());
}

// An empty object is valid and keeps the Config defaults: session started, no URLs and no sockets.
TEST(ViConnectorConfigTest, EveryMemberIsOptionalAndGrantsNothing) {
  const auto parsed = parseConfig("{}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->config.sessionStart, Config::SessionStart::Started);
  EXPECT_TRUE(parsed->config.invocationUrls.empty());
  EXPECT_TRUE(parsed->config.sockets.empty());
}

// Unknown members are named by their path, nested ones with a dot and array entries with their
// index. The known members beside them are still read.
TEST(ViConnectorConfigTest, UnknownMembersAreIgnoredWithOneWarningEach) {
  const auto parsed = parseConfig(
      R"({"extra": 1, "session": {"start": "refused", "why": "x"}, "sockets": [{"port": 1, "note": ""}]})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->config.sessionStart, Config::SessionStart::Refused);
  // The expected warnings follow the order in which the members appear in the text.
  EXPECT_EQ(parsed->warnings,
            (std::vector<std::string>{"unknown member \"extra\" ignored", "unknown member \"session.why\" ignored",
                                      "unknown member \"sockets[0].note\" ignored"}));
}

// Each invalid case must give the exact reason, naming the member in the same path form as the
// warnings. The port cases show that both a number out of range and a string give the same reason.
TEST(ViConnectorConfigTest, InvalidFilesNameTheOffendingMember) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"[1]", "\"the top level\" must be an object"},
      {"{\"session\": \"started\"}", "\"session\" must be an object"},
      {"{\"session\": {\"start\": 1}}", "\"session.start\" must be a string"},
      {"{\"session\": {\"start\": \"maybe\"}}", "\"session.start\" must be \"started\", \"starting\" or \"refused\", not \"maybe\""},
      {"{\"session\": {\"starting_seconds\": -1}}", "\"session.starting_seconds\" must be a number of at least 0"},
      {"{\"invocation_urls\": {\"A\": 5}}", "\"invocation_urls.A\" must be a string"},
      {"{\"invocation_urls\": []}", "\"invocation_urls\" must be an object"},
      {"{\"sockets\": {}}", "\"sockets\" must be an array"},
      {"{\"sockets\": [{\"port\": 70000}]}", "\"sockets[0].port\" must be an integer from 0 to 65535"},
      {"{\"sockets\": [{\"port\": \"1\"}]}", "\"sockets[0].port\" must be an integer from 0 to 65535"},
      {"{\"sockets\": [{\"host\": 1}]}", "\"sockets[0].host\" must be a string"},
      {"{\"connect_timeout_seconds\": \"10\"}", "\"connect_timeout_seconds\" must be a number of at least 0"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the input text to any failure report, so a failing case can be told apart.
    SCOPED_TRACE(c.text);
    const auto parsed = parseConfig(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.reason);
  }
  // Text that is not JSON gives a reason that starts with "not valid JSON: "; the parser's detail
  // after that is not checked.
  const auto broken = parseConfig("{\"session\": ");
  ASSERT_FALSE(broken);
  // rfind from position 0 finds the text only at the start, so a result of 0 means the prefix is
  // there.
  EXPECT_EQ(broken.error().rfind("not valid JSON: ", 0), 0u) << broken.error();
}

}  // namespace
