// Turns a configuration text into a configuration record.
#pragma once

#include <memory>
#include <string>

#include "sdk/src/config/sdk_config.h"

namespace fennic::clsdk::config {

class IConfigParser {
 public:
  virtual ~IConfigParser() = default;
  // Never fails: whatever cannot be used gives defaults.
  virtual SDKConfig parse(const std::string& text) = 0;
};

class ConfigParserFactory {
 public:
  static std::shared_ptr<IConfigParser> create();
};

}  // namespace fennic::clsdk::config
