#pragma once

#include <string>

namespace kx_corVane {

// Decodes the payloads of one vehicle topic.
class IVCMqttTopicHandler {
 public:
  virtual ~IVCMqttTopicHandler() = default;
  // False when the payload was dropped (it does not parse): nothing of the
  // handler changed.
  virtual bool handleMqttTopic(const std::string& topic, const std::string& payload) = 0;
};

}  // namespace kx_corVane
