/*
 * Checks the Configuration that Option_parser returns, and the (level, text) messages it collects,
 * for defaults, range limits, partly numeric input and the log-level choice between the command
 * line and STRAMO_LOGLEVEL. parse sets or unsets that variable before each parse and unsets it
 * again afterwards, so no case leaks into the next one. Message levels are compared as plain ints
 * through the warn, info and debug constants. The table test compares every Configuration field
 * and requires the listed messages. It also requires the exact number of warnings while allowing
 * extra debug and info lines.
 */
#include "tunnelgate/main/option_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace tunnel_gate {
namespace {

struct Parsed {
  Configuration configuration;
  std::vector<Option_parser::Message> messages;
};

// A null environment_level unsets the variable, which takes the default-source path.
Parsed parse(std::vector<std::string> arguments, const char* environment_level = nullptr) {
  if (environment_level != nullptr) {
    ::setenv("STRAMO_LOGLEVEL", environment_level, 1);
  } else {
    ::unsetenv("STRAMO_LOGLEVEL");
  }
  arguments.insert(arguments.begin(), "tunnelgate");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Option_parser parser;
  // Braced initialisation runs left to right, so parse fills the messages before messages() copies
  // them.
  Parsed parsed{parser.parse(static_cast<int>(arguments.size()), argv.data()), parser.messages()};
  ::unsetenv("STRAMO_LOGLEVEL");
  return parsed;
}

// Matches level and text exactly, so the same text at another level does not count.
bool has(const Parsed& parsed, int level, const std::string& text) {
  for (const auto& message : parsed.messages) {
    if (message.first == level && message.second == text) return true;
  }
  return false;
}

// Configuration::log_level uses the same numbers: the default 0 is reported as TRACE, 3 is set by
// "warn" and 4 by ERROR.
constexpr int warn = 3, info = 2, debug = 1;

TEST(Option_parser, DefaultsAndTheTwoSummaryLines) {
  const Parsed parsed = parse({});
  EXPECT_EQ(parsed.configuration.port, 8020);
  EXPECT_EQ(parsed.configuration.max_clients, 8);
  EXPECT_EQ(parsed.configuration.idle_timeout_s, 300);
  EXPECT_EQ(parsed.configuration.incomplete_timeout_ms, 10000);
  EXPECT_EQ(parsed.configuration.log_level, 0);
  EXPECT_FALSE(parsed.configuration.testing);
  // Compared as a whole vector, so order and count matter: with nothing set, only these three
  // lines appear.
  const std::vector<Option_parser::Message> expected{
      {debug, "No env variable was set as source of log level configuration"},
      {info, "Log level configuration source: default-source, log level configured: TRACE"},
      {info,
       "Using configuration: port: 8020, max number of clients: 8, idle connection timeout threshold (seconds): 300, "
       "incomplete connection timeout (milliseconds): 10000, log level: TRACE"}};
  EXPECT_EQ(parsed.messages, expected);
}

TEST(Option_parser, EdgeCasesKeepDefaultsOrTakeValues) {
  struct Case {
    std::vector<std::string> arguments;
    const char* environment;
    Configuration expected;
    std::vector<Option_parser::Message> expected_messages;  // besides the summary lines
  };
  // Starts from a default Configuration and applies one change, so each case states only the
  // fields that differ from the defaults.
  const auto with = [](auto change) {
    Configuration configuration;
    change(configuration);
    return configuration;
  };
  // Cases to note: " +9000x" becomes 9000 with no warning, as leading space and sign are taken and
  // trailing text is ignored; 50 clients is accepted and 51 rejected; a negative -n becomes 0
  // silently while 60001 is rejected; a valid STRAMO_LOGLEVEL beats --log-level; an invalid one
  // leaves the default level even beside a valid argument; an unknown -x warns but later options
  // still apply; with a repeated --log-level the last one wins.
  const std::vector<Case> cases{
      {{"-l", "0"}, nullptr, {}, {{warn, "Invalid port number:0, using default value:8020"}}},
      {{"-l", "70000"}, nullptr, {}, {{warn, "Invalid port number:70000, using default value:8020"}}},
      {{"-l", " +9000x"}, nullptr, with([](Configuration& c) { c.port = 9000; }), {}},
      {{"-l", "abc"}, nullptr, {}, {{warn, "Invalid port number:abc, using default value:8020"}}},
      {{"-c", "0"}, nullptr, {}, {{warn, "Invalid nr_clients:0, using default value:8"}}},
      {{"-c", "51"}, nullptr, {}, {{warn, "Invalid nr_clients:51, using default value:8"}}},
      {{"-c", "50"}, nullptr, with([](Configuration& c) { c.max_clients = 50; }), {}},
      {{"-i", "0"}, nullptr, {}, {{warn, "Invalid idle connection timeout threshold:0, using default value:300"}}},
      {{"-n", "-5"}, nullptr, with([](Configuration& c) { c.incomplete_timeout_ms = 0; }), {}},
      {{"-n", "60001"},
       nullptr,
       {},
       {{warn, "Invalid incomplete connection timeout threshold:60001, using default value:10000"}}},
      {{"-t"}, nullptr, with([](Configuration& c) { c.testing = true; }), {}},
      {{"--log-level", "warn"},
       nullptr,
       with([](Configuration& c) { c.log_level = 3; }),
       {{debug, "Cmd argument for log level was set with: warn"}}},
      {{"--log-level", "verbose"},
       nullptr,
       {},
       {{warn, "Invalid log level argument given. Use one of ERROR, WARN, INFO, DEBUG, TRACE instead"},
        {debug, "Cmd argument for log level was set with: verbose"}}},
      {{"--log-level", "DEBUG"},
       "ERROR",
       with([](Configuration& c) { c.log_level = 4; }),
       {{debug, "Using Env variable as source of log level configuration"},
        {info, "Log level configuration source: Env variable, log level configured: ERROR"}}},
      {{"--log-level", "ERROR"},
       "loud",
       {},
       {{warn, "Invalid log level argument given. Use one of ERROR, WARN, INFO, DEBUG, TRACE instead"}}},
      {{"-x", "-l", "9001"}, nullptr, with([](Configuration& c) { c.port = 9001; }), {{warn, "Invalid arg:"}}},
      {{"--log-level", "info", "--log-level", "error"},
       nullptr,
       with([](Configuration& c) { c.log_level = 4; }),
       {{info, "Log level configuration source: Cmd argument, log level configured: ERROR"}}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& argument : c.arguments) name += argument + " ";
    // Naming the arguments and the environment value makes a failing case identifiable in the
    // output.
    SCOPED_TRACE(name + (c.environment != nullptr ? std::string("env ") + c.environment : ""));
    const Parsed parsed = parse(c.arguments, c.environment);
    EXPECT_EQ(parsed.configuration.port, c.expected.port);
    EXPECT_EQ(parsed.configuration.max_clients, c.expected.max_clients);
    EXPECT_EQ(parsed.configuration.idle_timeout_s, c.expected.idle_timeout_s);
    EXPECT_EQ(parsed.configuration.incomplete_timeout_ms, c.expected.incomplete_timeout_ms);
    EXPECT_EQ(parsed.configuration.log_level, c.expected.log_level);
    EXPECT_EQ(parsed.configuration.testing, c.expected.testing);
    // Listed messages only need to be present; the summary lines vary per case and are not listed.
    for (const auto& [level, text] : c.expected_messages) EXPECT_TRUE(has(parsed, level, text)) << text;
    // Exactly the expected warnings, none more.
    std::size_t warnings = 0;
    // Warnings are counted exactly, so an unexpected warning fails the case even though extra
    // debug and info lines pass.
    for (const auto& message : parsed.messages) warnings += message.first == warn ? 1 : 0;
    std::size_t expected_warnings = 0;
    for (const auto& message : c.expected_messages) expected_warnings += message.first == warn ? 1 : 0;
    EXPECT_EQ(warnings, expected_warnings);
  }
}

}  // namespace
}  // namespace tunnel_gate
