/*
 * Turns the getopt options -l, -c, -i, -n, -t and --log-level into a Configuration, then lets
 * STRAMO_LOGLEVEL replace the level. Each rejected value keeps its default with a warning, and
 * every decision is queued as a (level, text) message for the caller to write later.
 */
#include "tunnelgate/main/option_parser.h"

#include <getopt.h>
#include <stdlib.h>

#include <cctype>
#include <climits>
#include <stdexcept>

#include "common/logging/log_level.h"

namespace tunnel_gate {

namespace {

// Names follow the Source numbering; default_source reaches the default case.
const char* source_name(int source) {
  switch (source) {
    case 1: return "Cmd argument";
    case 2: return "Env variable";
    default: return "default-source";
  }
}

}  // namespace

Option_parser::Option_parser() : m_levels{{"ERROR", 4}, {"WARN", 3}, {"INFO", 2}, {"DEBUG", 1}, {"TRACE", 0}} {}

// Upper-cases the word so that, for example, "warn" finds WARN and yields 3.
int Option_parser::level_of(const std::string& word) {
  std::string upper;
  for (const char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto found = m_levels.find(upper);
  if (found != m_levels.end()) return found->second;
  m_messages.emplace_back(logging::warn,
                          "Invalid log level argument given. Use one of ERROR, WARN, INFO, DEBUG, TRACE instead");
  return 0;
}

std::string Option_parser::level_name(int level) const {
  for (const auto& [name, number] : m_levels) {
    if (number == level) return name;
  }
  return "Unknown log level";
}

template <typename T>
T Option_parser::number_option(const char* argument, const char* name, T default_value, long long lower_exclusive,
                               long long upper) {
  const std::string text = argument != nullptr ? argument : "";
  try {
    // Leading blanks and a sign are accepted, anything after the digits is not
    // looked at.
    const long long value = std::stoi(text);
    // Only lower_exclusive < value <= upper passes: for the port, "0" or "65536" fail and 8020 is
    // kept, while "12abc" passes as 12. stoi throws when there are no digits or the value is
    // outside int, which also ends on the default.
    if (value > lower_exclusive && value <= upper) return static_cast<T>(value);
  } catch (const std::exception&) {
  }
  m_messages.emplace_back(logging::warn, "Invalid " + std::string(name) + ":" + text +
                                             ", using default value:" + std::to_string(default_value));
  return default_value;
}

Configuration Option_parser::parse(int argc, char** argv) {
  Configuration configuration;
  static const option long_options[] = {{"log-level", required_argument, nullptr, 'L'}, {nullptr, 0, nullptr, 0}};
  optind = 0;  // a fresh scan, also when parse runs more than once in a process
  // Stops getopt from printing its own errors; unknown options come back as '?' and reach the
  // default case.
  opterr = 0;
  for (;;) {
    const int option = ::getopt_long(argc, argv, "n:i:l:c:t", long_options, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'l':
        // The fallback matches the struct's own default, so a bad -l gives the same port as no -l.
        configuration.port = number_option<std::uint16_t>(optarg, "port number", 8020, 0, 65535);
        break;
      case 'c':
        // The upper bound of 50 fits uint8_t; to_string of the default promotes it and prints 8,
        // not a character.
        configuration.max_clients = number_option<std::uint8_t>(optarg, "nr_clients", 8, 0, 50);
        break;
      case 'i':
        configuration.idle_timeout_s =
            number_option<int>(optarg, "idle connection timeout threshold", 300, 0, 268435455);
        break;
      case 'n': {
        const int value =
            number_option<int>(optarg, "incomplete connection timeout threshold", 10000, INT_MIN, 60000);
        // A negative timeout is clamped to 0, whereas INT_MIN itself fails the exclusive bound and
        // gives 10000.
        configuration.incomplete_timeout_ms = value < 0 ? 0 : value;
        break;
      }
      case 't':
        configuration.testing = true;
        break;
      case 'L':
        configuration.log_level = level_of(optarg != nullptr ? optarg : "");
        m_source = command_line;
        m_messages.emplace_back(logging::debug,
                                "Cmd argument for log level was set with: " + std::string(optarg != nullptr ? optarg : ""));
        break;
      default:
        m_messages.emplace_back(logging::warn, "Invalid arg:" + std::string(optarg != nullptr ? optarg : ""));
        break;
    }
  }
  // Read after the command line, so the environment wins over --log-level; secure_getenv yields
  // null in secure execution mode, as if the variable were unset.
  if (const char* value = ::secure_getenv("STRAMO_LOGLEVEL")) {
    configuration.log_level = level_of(value);
    m_source = environment;
    m_messages.emplace_back(logging::debug, "Using Env variable as source of log level configuration");
  } else {
    m_messages.emplace_back(logging::debug, "No env variable was set as source of log level configuration");
  }
  // log_level only ever holds 0 or a number from level_of, which returns table values or 0, so the
  // name is always found here.
  const std::string level = level_name(configuration.log_level);
  m_messages.emplace_back(logging::info, "Log level configuration source: " + std::string(source_name(m_source)) +
                                             ", log level configured: " + level);
  m_messages.emplace_back(
      logging::info,
      "Using configuration: port: " + std::to_string(configuration.port) +
          ", max number of clients: " + std::to_string(configuration.max_clients) +
          ", idle connection timeout threshold (seconds): " + std::to_string(configuration.idle_timeout_s) +
          ", incomplete connection timeout (milliseconds): " + std::to_string(configuration.incomplete_timeout_ms) +
          ", log level: " + level);
  return configuration;
}

}  // namespace tunnel_gate
