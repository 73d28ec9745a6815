// The connection configuration that every connection carries.
#pragma once

#include <cstdint>
#include <string>

namespace fennic::clsdk::config {

struct SDKConfig {
  std::string hostname;
  int32_t port = 0;
  bool topicCheck = true;
  bool enableLogging = true;
  bool AuthDisabled = false;
};

}  // namespace fennic::clsdk::config
