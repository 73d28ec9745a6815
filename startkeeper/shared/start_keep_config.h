// The settings of startkeeper: filled with these defaults, changed only by the
// command line and the environment, then read-only.
#pragma once

#include <string>

namespace kx_corVane {

struct startKeepConfig {
  std::string vinTopic = "jux/v1/vehicle/staticdata/vin";
  std::string vcsTopic = "vcsystem/v1/bootstrapping/vcsConnectionInfo";
  std::string upsTopic = "vcsystem/v1/bootstrapping/updateServerConnectionInfo";
  std::string privacyTopic = "jux/v1/vehicle/connectivity/privacy/modes";
  // The SDK's connection configuration, every value a JSON string.
  std::string vcConfig =
      R"({"hostname":"localhost","port":"1881","enableLogging":"true","topicCheck":"false","AuthDisabled":"false"})";
  std::string transactionId = "SomeId";
  std::string ehcAddress = "localhost:8005";
  std::string logLevel = "Info";
};

}  // namespace kx_corVane
