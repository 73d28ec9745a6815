// What a VI connector may answer, from the file named by VI_CONNECTOR_CONFIG.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace ara::log {
class Logger;
}

namespace vi_connector {

struct SocketGrant {
  std::string operation;
  std::string host;
  std::uint16_t port = 0;
};

struct Config {
  enum class SessionStart { Started, Starting, Refused };
  SessionStart sessionStart = SessionStart::Started;
  double startingSeconds = 0;
  std::map<std::string, std::string> invocationUrls;
  std::vector<SocketGrant> sockets;
  double connectTimeoutSeconds = 10;
};

struct ParsedConfig {
  Config config;
  // One line per unknown member, which is ignored.
  std::vector<std::string> warnings;
};

// The reason names the offending member when the text is not a valid file.
tl::expected<ParsedConfig, std::string> parseConfig(const std::string& text);

// Reads the file named by VI_CONNECTOR_CONFIG. Without the variable, or when
// the file cannot be read or parsed, the result grants nothing (an unreadable
// or invalid file is named with its reason on stderr and in the log).
Config loadConfigFromEnvironment(ara::log::Logger& log);

}  // namespace vi_connector
