/*
 * Tests the JSON parser that ConfigParserFactory creates: which SDKConfig each input text yields.
 * Text that is malformed or not an object gives every default, while inside a valid object each
 * field is read on its own and a value that field cannot take leaves its default. The cases fix
 * how loosely numbers, hostnames and booleans are read, including from strings.
 */
#include <gtest/gtest.h>

#include "sdk/src/config/config_parser.h"
#include "sdk/src/config/json_config_parser.h"

namespace {

using fennic::clsdk::config::ConfigParserFactory;
using fennic::clsdk::config::SDKConfig;

SDKConfig parse(const std::string& text) { return ConfigParserFactory::create()->parse(text); }

// Each check prints the input text so a failing case can be found in the loops.
void expectConfig(const SDKConfig& c, const std::string& host, int port, bool topicCheck, bool logging, bool authOff,
                  const std::string& text) {
  EXPECT_EQ(c.hostname, host) << text;
  EXPECT_EQ(c.port, port) << text;
  EXPECT_EQ(c.topicCheck, topicCheck) << text;
  EXPECT_EQ(c.enableLogging, logging) << text;
  EXPECT_EQ(c.AuthDisabled, authOff) << text;
}

// The defaults are localhost, port 1881, topic check and logging on, auth not disabled. A trailing
// comma or trailing text spoils the whole text, and a port nested in another object or a top-level
// array is not read.
TEST(JsonConfig, DefaultsForEmptyMalformedAndUnrelatedTexts) {
  for (const std::string text : {"", "{", "not json", R"({"port": 1882,})", R"({"port": 1882} x)", "{}",
                                 R"({"other": {"port": 1882}})", "[1, 2]"}) {
    expectConfig(parse(text), "localhost", 1881, true, true, false, text);
  }
}

// A whole number, or a string of digits with surrounding spaces and a leading +, is taken as is,
// even negative or above 65535. Trailing letters, fractions, hex, booleans, objects and empty
// strings give 1881, and since 2147483648 falls back while -2147483648 is kept, the accepted range
// is that of int32.
TEST(JsonConfig, Port) {
  struct Case {
    std::string json;
    int port;
  } cases[] = {
      {R"({"port": 1882})", 1882},       {R"({"port": "1882"})", 1882},     {R"({"port": " +1882 "})", 1882},
      {R"({"port": -5})", -5},           {R"({"port": 99999})", 99999},     {R"({"port": "1882abc"})", 1881},
      {R"({"port": 1882.5})", 1881},     {R"({"port": "0x10"})", 1881},     {R"({"port": 2147483648})", 1881},
      {R"({"port": -2147483648})", INT32_MIN}, {R"({"port": true})", 1881}, {R"({"port": {}})", 1881},
      {R"({"port": ""})", 1881},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.json).port, c.port) << c.json;
}

// Brackets around an IPv6 address are stripped and a number is kept as its text; an object or an
// empty string yields an empty hostname, not the default.
TEST(JsonConfig, Hostname) {
  struct Case {
    std::string json;
    std::string host;
  } cases[] = {
      {R"({"hostname": "broker.local"})", "broker.local"},
      {R"({"hostname": "[::1]"})", "::1"},
      {R"({"hostname": "[fe80::1]"})", "fe80::1"},
      {R"({"hostname": 127})", "127"},
      {R"({"hostname": {"a": "b"}})", ""},
      {R"({"hostname": ""})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.json).hostname, c.host) << c.json;
}

// JSON booleans, 0 and 1, and the exact strings "true" and "false" (spaces allowed around them)
// are read; "no", "False" and 2 leave the default.
TEST(JsonConfig, Booleans) {
  struct Case {
    std::string json;
    bool topicCheck, logging, authOff;
  } cases[] = {
      {R"({"topicCheck": false})", false, true, false},
      {R"({"topicCheck": "no"})", true, true, false},
      {R"({"topicCheck": "false"})", false, true, false},
      {R"({"topicCheck": 0})", false, true, false},
      {R"({"topicCheck": "False"})", true, true, false},
      {R"({"topicCheck": 2})", true, true, false},
      {R"({"AuthDisabled": 1})", true, true, true},
      {R"({"AuthDisabled": " true "})", true, true, true},
      {R"({"enableLogging": false, "AuthDisabled": true, "topicCheck": true})", true, false, true},
  };
  for (const auto& c : cases) {
    SDKConfig config = parse(c.json);
    EXPECT_EQ(config.topicCheck, c.topicCheck) << c.json;
    EXPECT_EQ(config.enableLogging, c.logging) << c.json;
    EXPECT_EQ(config.AuthDisabled, c.authOff) << c.json;
  }
}

// Every field is given in a non-native form: a bracketed IPv6 host, the port as a string, and 0
// and "1" as booleans.
TEST(JsonConfig, FullConfiguration) {
  const std::string text =
      R"({"hostname": "[::1]", "port": "2000", "topicCheck": false, "enableLogging": 0, "AuthDisabled": "1"})";
  expectConfig(parse(text), "::1", 2000, false, false, true, text);
}

}  // namespace
