// Reads the configuration from JSON. A text that is not valid JSON gives the
// default record as a whole; a missing or unusable key gives its default.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include "sdk/src/config/config_parser.h"

namespace fennic::clsdk::config {

class JSONConfigParser : public IConfigParser {
 public:
  static constexpr const char* kDefaultHostname = "localhost";
  static constexpr int32_t kDefaultPort = 1881;

  SDKConfig parse(const std::string& text) override;
  SDKConfig getDefaultConfig() const;
  // The "hostname" text without square brackets, so that a bracketed IPv6
  // literal reaches the MQTT client bare.
  std::string fetchBrokerHostFromJSON(const boost::property_tree::ptree& tree) const;
};

}  // namespace fennic::clsdk::config
