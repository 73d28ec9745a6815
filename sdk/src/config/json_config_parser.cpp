/*
 * Reads the JSON text into a Boost property tree and fills an SDKConfig field by field, falling
 * back to the defaults from getDefaultConfig. If read_json throws, every field takes its default;
 * otherwise each top-level key is looked up and converted separately. The hostname has its square
 * brackets removed before it is stored.
 */
#include "sdk/src/config/json_config_parser.h"

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

namespace fennic::clsdk::config {

namespace pt = boost::property_tree;

namespace {

// Only top-level keys count, so a key is never taken as a dotted path.
const pt::ptree* child(const pt::ptree& tree, const char* key) {
  // An absent key yields nullptr, and every caller then uses its default.
  auto it = tree.find(key);
  return it == tree.not_found() ? nullptr : &it->second;
}

// Property-tree conversion: an optional sign and surrounding white space are
// accepted, anything else (fractions, hex, trailing letters, overflow) is not.
template <typename T>
T valueOr(const pt::ptree& tree, const char* key, T fallback) {
  const pt::ptree* node = child(tree, key);
  if (node == nullptr) return fallback;
  // The property tree stores every JSON value as text, so "port": "1882" converts just as 1882
  // does. "port": 18.5 fails to convert and gives 1881.
  return node->get_value_optional<T>().value_or(fallback);
}

}  // namespace

SDKConfig JSONConfigParser::getDefaultConfig() const {
  return SDKConfig{kDefaultHostname, kDefaultPort, true, true, false};
}

std::string JSONConfigParser::fetchBrokerHostFromJSON(const pt::ptree& tree) const {
  const pt::ptree* node = child(tree, "hostname");
  std::string host = node == nullptr ? std::string(kDefaultHostname) : node->data();
  // Every '[' and ']' in the text is removed, not only those at the ends; for example, "[::1]"
  // becomes "::1".
  host.erase(std::remove_if(host.begin(), host.end(), [](char c) { return c == '[' || c == ']'; }), host.end());
  return host;
}

SDKConfig JSONConfigParser::parse(const std::string& text) {
  const SDKConfig defaults = getDefaultConfig();
  pt::ptree tree;
  try {
    std::istringstream stream(text);
    // A syntax error throws json_parser_error, which derives from ptree_error, so the whole result
    // becomes the defaults.
    pt::read_json(stream, tree);
  } catch (const pt::ptree_error&) {
    return defaults;
  }
  SDKConfig config;
  config.hostname = fetchBrokerHostFromJSON(tree);
  config.port = valueOr<int32_t>(tree, "port", defaults.port);
  config.topicCheck = valueOr<bool>(tree, "topicCheck", defaults.topicCheck);
  config.enableLogging = valueOr<bool>(tree, "enableLogging", defaults.enableLogging);
  config.AuthDisabled = valueOr<bool>(tree, "AuthDisabled", defaults.AuthDisabled);
  return config;
}

// Each call returns a new parser; the parser holds no state between calls.
std::shared_ptr<IConfigParser> ConfigParserFactory::create() { return std::make_shared<JSONConfigParser>(); }

}  // namespace fennic::clsdk::config
