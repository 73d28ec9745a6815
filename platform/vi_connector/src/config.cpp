/*
 * Turns the JSON text of the configuration into a Config: session behaviour, invocation URLs per
 * operation, socket grants and a connect timeout. Unknown members only add warnings. A wrong type
 * or value stops the parse with a single message naming the JSON path. loadConfigFromEnvironment
 * reads the file named by VI_CONNECTOR_CONFIG. A missing, unreadable or invalid file yields a
 * default Config, which the log messages describe as denying every operation. Warnings are logged
 * and the parsed config is still used.
 */
#include "platform/vi_connector/src/config.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <ara/log/logging.h>
#include <nlohmann/json.hpp>

namespace vi_connector {

namespace {

using nlohmann::json;

// For example, wrongType("session", "an object") gives "\"session\" must be an object".
tl::unexpected<std::string> wrongType(const std::string& path, const char* expected) {
  return tl::unexpected("\"" + path + "\" must be " + expected);
}

std::string unknown(const std::string& path) { return "unknown member \"" + path + "\" ignored"; }

// Accepts integers and fractions alike: 0 passes, -0.5 fails.
bool isNonNegativeNumber(const json& value) { return value.is_number() && value.get<double>() >= 0; }

tl::expected<void, std::string> readSession(const json& session, ParsedConfig& out) {
  if (!session.is_object()) return wrongType("session", "an object");
  for (const auto& [key, value] : session.items()) {
    if (key == "start") {
      if (!value.is_string()) return wrongType("session.start", "a string");
      const auto text = value.get<std::string>();
      if (text == "started") {
        out.config.sessionStart = Config::SessionStart::Started;
      } else if (text == "starting") {
        out.config.sessionStart = Config::SessionStart::Starting;
      } else if (text == "refused") {
        out.config.sessionStart = Config::SessionStart::Refused;
      } else {
        // Any other text is an error, and the message quotes the text.
        return tl::unexpected("\"session.start\" must be \"started\", \"starting\" or \"refused\", not \"" + text + "\"");
      }
    } else if (key == "starting_seconds") {
      if (!isNonNegativeNumber(value)) return wrongType("session.starting_seconds", "a number of at least 0");
      out.config.startingSeconds = value.get<double>();
    } else {
      out.warnings.push_back(unknown("session." + key));
    }
  }
  return {};
}

tl::expected<void, std::string> readUrls(const json& urls, ParsedConfig& out) {
  if (!urls.is_object()) return wrongType("invocation_urls", "an object");
  for (const auto& [operation, url] : urls.items()) {
    if (!url.is_string()) return wrongType("invocation_urls." + operation, "a string");
    // Maps each operation name to its URL.
    out.config.invocationUrls[operation] = url.get<std::string>();
  }
  return {};
}

tl::expected<void, std::string> readSockets(const json& sockets, ParsedConfig& out) {
  if (!sockets.is_array()) return wrongType("sockets", "an array");
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const json& entry = sockets[i];
    const std::string path = "sockets[" + std::to_string(i) + "]";
    if (!entry.is_object()) return wrongType(path, "an object");
    // A member missing from the entry keeps the SocketGrant default.
    SocketGrant grant;
    for (const auto& [key, value] : entry.items()) {
      if (key == "operation" || key == "host") {
        if (!value.is_string()) return wrongType(path + "." + key, "a string");
        (key == "operation" ? grant.operation : grant.host) = value.get<std::string>();
      } else if (key == "port") {
        // The range is checked before the narrowing cast, so a value such as 70000 is rejected
        // instead of wrapping around.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 65535) {
          return wrongType(path + ".port", "an integer from 0 to 65535");
        }
        grant.port = static_cast<std::uint16_t>(value.get<std::int64_t>());
      } else {
        out.warnings.push_back(unknown(path + "." + key));
      }
    }
    // Grants are kept in file order, and duplicates are kept too.
    out.config.sockets.push_back(std::move(grant));
  }
  return {};
}

}  // namespace

tl::expected<ParsedConfig, std::string> parseConfig(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    // The JSON library's own description of the error is appended to the message.
    return tl::unexpected(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) return wrongType("the top level", "an object");
  ParsedConfig out;
  for (const auto& [key, value] : doc.items()) {
    // A default-constructed expected<void> holds a value, so branches that never assign `read`
    // pass the check below.
    tl::expected<void, std::string> read;
    if (key == "session") {
      read = readSession(value, out);
    } else if (key == "invocation_urls") {
      read = readUrls(value, out);
    } else if (key == "sockets") {
      read = readSockets(value, out);
    } else if (key == "connect_timeout_seconds") {
      if (!isNonNegativeNumber(value)) return wrongType("connect_timeout_seconds", "a number of at least 0");
      out.config.connectTimeoutSeconds = value.get<double>();
    } else {
      out.warnings.push_back(unknown(key));
    }
    // The first error ends the parse, and any warnings gathered so far are discarded along with
    // `out`.
    if (!read) return tl::unexpected(read.error());
  }
  return out;
}

Config loadConfigFromEnvironment(ara::log::Logger& log) {
  const char* path = std::getenv("VI_CONNECTOR_CONFIG");
  if (path == nullptr || path[0] == '\0') {
    // An unset or empty variable is not an error; it is only logged as info.
    log.LogInfo() << "VI_CONNECTOR_CONFIG is not set: every operation is denied";
    return Config{};
  }
  // refuse reports the reason both on stderr and in the error log, then falls back to the default
  // Config.
  auto refuse = [&](const std::string& reason) {
    const std::string line =
        std::string("vi_connector: ignoring ") + path + ": " + reason + "; every operation is denied";
    std::fprintf(stderr, "%s\n", line.c_str());
    log.LogError() << line;
    return Config{};
  };
  std::ifstream file(path);
  if (!file) return refuse("cannot be read");
  std::stringstream text;
  text << file.rdbuf();
  // bad() catches a read failure that happens partway through the file.
  if (file.bad()) return refuse("cannot be read");
  auto parsed = parseConfig(text.str());
  if (!parsed) return refuse(parsed.error());
  for (const auto& warning : parsed->warnings) {
    // Each warning is prefixed with the file path.
    log.LogWarn() << std::string(path) + ": " + warning;
  }
  return std::move(parsed->config);
}

}  // namespace vi_connector
