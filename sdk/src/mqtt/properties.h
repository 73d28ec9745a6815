// The MQTT v5 properties a caller may attach to a publication: a response
// topic and correlation data. Built through Properties::PropertiesBuilder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace fennic::clsdk::mqtt {

class Properties {
 public:
  // Correlation data travels as MQTT binary data with a 16-bit length.
  static constexpr std::size_t kMaxCorrelationDataSize = 65535;

  class PropertiesBuilder {
   public:
    PropertiesBuilder& setResponseTopic(std::string topic);
    // Data longer than kMaxCorrelationDataSize cannot be encoded; a
    // publication carrying it is refused rather than sent cut short.
    PropertiesBuilder& setCorrelationData(std::string data);
    Properties build() const;

   private:
    std::optional<std::string> responseTopic_;
    std::optional<std::string> correlationData_;
  };

  Properties() = default;

  const std::optional<std::string>& responseTopic() const { return responseTopic_; }
  const std::optional<std::string>& correlationData() const { return correlationData_; }
  bool empty() const { return !responseTopic_ && !correlationData_; }

 private:
  std::optional<std::string> responseTopic_;
  std::optional<std::string> correlationData_;
};

}  // namespace fennic::clsdk::mqtt
